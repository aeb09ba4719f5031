/*
 * Makes QR symbols with libqrencode, alters them module by module, draws them on gray pages and
 * reads pages back with ZBar. A Symbol keeps the module values in bits and the library's raw bytes
 * in flags; edits change bits, while flags go on telling data modules from function patterns. The
 * format, version and codeword helpers share that layout, so remasking or damaging a symbol needs
 * no new encoding. For pages, a Placement yields a homography from module to pixel coordinates,
 * and renderPage samples the symbol through its inverse. Pages hold darkness, with high values for
 * ink, so they are inverted before ZBar sees them.
 */
#include "qr_fixtures.h"

#include <qrencode.h>
#include <zbar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace qrtest {

namespace {

QRecLevel toQr(Level l) {
  switch (l) {
    case Level::L:
      return QR_ECLEVEL_L;
    case Level::M:
      return QR_ECLEVEL_M;
    case Level::Q:
      return QR_ECLEVEL_Q;
    default:
      return QR_ECLEVEL_H;
  }
}

// Takes ownership of the code and frees it after copying. A null pointer, libqrencode's sign of
// failure, becomes an exception, which callers can use to detect text that is too long.
Symbol fromQrcode(QRcode* code) {
  if (code == nullptr) throw std::runtime_error("libqrencode could not encode");
  Symbol s;
  s.d = code->width;
  size_t n = static_cast<size_t>(s.d) * s.d;
  s.bits.resize(n);
  s.flags.assign(code->data, code->data + n);
  // The lowest bit of each libqrencode byte is the module colour, 1 for dark.
  for (size_t i = 0; i < n; ++i) s.bits[i] = code->data[i] & 1;
  QRcode_free(code);
  return s;
}

// Format copy positions, most significant bit first.
std::vector<std::array<int, 2>> formatCopy1() {
  // Runs right along row 8 and then up column 8. Column 6 and row 6 are left out because the
  // timing patterns cross there.
  return {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
          {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
}

// Seven modules run up column 8 from the bottom edge, then eight run right along row 8 to the
// edge. For d = 21 these are rows 20 to 14 and columns 13 to 20. The module at (d - 8, 8) is left
// out because it is always dark.
std::vector<std::array<int, 2>> formatCopy2(int d) {
  std::vector<std::array<int, 2>> p;
  for (int r = d - 1; r >= d - 7; --r) p.push_back({r, 8});
  for (int c = d - 8; c < d; ++c) p.push_back({8, c});
  return p;
}

// Here i is the row and j the column, and true means that the mask inverts the module. Mask 4
// divides in integers, giving tiles 2 rows high and 3 columns wide. Mask 5 needs both remainders
// to be 0, so it holds only where i * j is a multiple of 6.
bool maskBit(int i, int j, int mask) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// libqrencode sets bit 7 on finder, timing, format and other non-data modules. Masks and codewords
// must leave these alone.
bool isDataModule(const Symbol& s, int row, int col) {
  return (s.flags[static_cast<size_t>(row) * s.d + col] & 0x80) == 0;
}

// Blurs rows into tmp and then columns back into img, which equals a two-dimensional Gaussian at
// lower cost. The kernel reaches 3 sigma each way, so sigma 0.7 gives r = 3 and 7 weights. Sigma
// must be above 0 because it is a divisor.
void gaussianBlur(std::vector<double>& img, int w, int h, double sigma) {
  int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[static_cast<size_t>(i + r)] = std::exp(-(i * i) / (2 * sigma * sigma));
  // With weights that add up to 1, an even area keeps its value. Clamped coordinates repeat the
  // edge pixels, so borders do not fade either.
  for (double& v : k) v /= sum;
  std::vector<double> tmp(img.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i)
        a += k[static_cast<size_t>(i + r)] * img[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
      tmp[static_cast<size_t>(y) * w + x] = a;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i)
        a += k[static_cast<size_t>(i + r)] * tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
      img[static_cast<size_t>(y) * w + x] = a;
    }
  }
}

}  // namespace

// The text passes as a C string and ends at its first zero byte. The final 1 keeps lower-case
// letters distinct from capitals.
Symbol encodeText(const std::string& text, int version, Level level) {
  return fromQrcode(QRcode_encodeString(text.c_str(), version, toQr(level), QR_MODE_8, 1));
}

Symbol encodeBytes(const std::string& data, int version, Level level) {
  return fromQrcode(QRcode_encodeData(static_cast<int>(data.size()),
                                      reinterpret_cast<const unsigned char*>(data.data()), version, toQr(level)));
}

// Appends the 10-bit BCH remainder to five data bits and applies the format mask. For dataBits =
// 1, rem starts as 0x400 and one step leaves 0x137; the joined word 0x537 becomes 0x5125 after the
// XOR with 0x5412.
uint32_t formatWord(int dataBits) {
  uint32_t rem = static_cast<uint32_t>(dataBits) << 10;
  for (int bit = 14; bit >= 10; --bit) {
    if (rem & (1u << bit)) rem ^= 0x537u << (bit - 10);
  }
  return ((static_cast<uint32_t>(dataBits) << 10) | rem) ^ 0x5412u;
}

// Reads copy 1 only and accepts exact matches only, so a single wrong bit in that copy gives -1.
int formatDataBits(const Symbol& s) {
  uint32_t w = 0;
  for (auto [r, c] : formatCopy1()) w = (w << 1) | s.bits[static_cast<size_t>(r) * s.d + c];
  for (int i = 0; i < 32; ++i) {
    if (formatWord(i) == w) return i;
  }
  return -1;
}

void writeFormatWord(Symbol& s, uint32_t word, bool copy1, bool copy2) {
  auto put = [&](const std::vector<std::array<int, 2>>& pos) {
    for (size_t i = 0; i < pos.size(); ++i) s.at(pos[i][0], pos[i][1]) = (word >> (14 - i)) & 1;
  };
  if (copy1) put(formatCopy1());
  if (copy2) put(formatCopy2(s.d));
}

// Flips just those data modules where the old and new masks disagree, which removes one and
// applies the other in a single pass. The old mask comes from the format word, so that word must
// be intact and is rewritten last.
void remask(Symbol& s, int mask) {
  int fb = formatDataBits(s);
  if (fb < 0) throw std::runtime_error("symbol without a valid format word");
  int old = fb & 7;
  for (int i = 0; i < s.d; ++i) {
    for (int j = 0; j < s.d; ++j) {
      if (isDataModule(s, i, j) && maskBit(i, j, old) != maskBit(i, j, mask)) s.at(i, j) ^= 1;
    }
  }
  // Keeps the two level bits and replaces the mask: data bits 13 (level bits 01, mask 5) turned to
  // mask 2 give 8 | 2 = 10.
  uint32_t w = formatWord((fb & 0x18) | mask);
  writeFormatWord(s, w, true, true);
}

// Appends a 12-bit BCH remainder to the version, with no mask. For version 7, rem starts as
// 0x7000, the step at bit 14 leaves 0xC94, and the word is 0x7C94.
uint32_t versionWord(int version) {
  uint32_t rem = static_cast<uint32_t>(version) << 12;
  for (int bit = 17; bit >= 12; --bit) {
    if (rem & (1u << bit)) rem ^= 0x1F25u << (bit - 12);
  }
  return (static_cast<uint32_t>(version) << 12) | rem;
}

// Only versions 7 and up have these two blocks; in smaller symbols the same places hold data.
void writeVersionWord(Symbol& s, uint32_t word, bool topRight, bool bottomLeft) {
  // Bit i (least significant first) sits at (row i / 3, column d - 11 + i % 3) in the
  // top-right block and transposed in the bottom-left one.
  for (int i = 0; i < 18; ++i) {
    uint8_t b = (word >> i) & 1;
    if (topRight) s.at(i / 3, s.d - 11 + i % 3) = b;
    if (bottomLeft) s.at(s.d - 11 + i % 3, i / 3) = b;
  }
}

// Lists the eight modules of each codeword, most significant bit first, in the order a reader
// visits them. Modules left over at the end that do not fill a codeword are dropped.
std::vector<std::array<std::array<int, 2>, 8>> codewordModules(const Symbol& s) {
  std::vector<std::array<std::array<int, 2>, 8>> out;
  std::array<std::array<int, 2>, 8> cur{};
  int n = 0;
  bool up = true;
  for (int j = s.d - 1; j > 0; j -= 2) {
    // Column 6 is the vertical timing pattern and belongs to no column pair. For d = 21 the pairs
    // start at 20, 18 and so on to 8, then at 5, 3 and 1.
    if (j == 6) --j;
    for (int count = 0; count < s.d; ++count) {
      int i = up ? s.d - 1 - count : count;
      for (int c = j; c >= j - 1; --c) {
        if (!isDataModule(s, i, c)) continue;
        cur[static_cast<size_t>(n++)] = {i, c};
        if (n == 8) {
          out.push_back(cur);
          n = 0;
        }
      }
    }
    up = !up;
  }
  return out;
}

// The index k counts codewords in reading order, after interleaving, and must lie within the
// symbol. Bit 7 of value flips the codeword's first module.
void xorCodeword(Symbol& s, int k, uint8_t value) {
  auto mods = codewordModules(s);
  for (int b = 0; b < 8; ++b) {
    if ((value >> (7 - b)) & 1)
      s.at(mods[static_cast<size_t>(k)][static_cast<size_t>(b)][0],
           mods[static_cast<size_t>(k)][static_cast<size_t>(b)][1]) ^= 1;
  }
}

std::array<double, 2> Homography::map(double u, double v) const {
  double w = h[6] * u + h[7] * v + h[8];
  return {(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w};
}

// Returns the adjugate without dividing by the determinant. The common factor cancels in map,
// where numerator and denominator both carry it.
Homography Homography::inverse() const {
  const auto& a = h;
  std::array<double, 9> adj = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                               a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                               a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  return Homography{adj};
}

// Finds the map that takes four source points to four target points, each given as x, y pairs in
// the same order. Multiplying x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1) out gives one linear row,
// and y gives another.
Homography Homography::fromQuads(const std::array<double, 8>& src, const std::array<double, 8>& dst) {
  // Eight equations in h0..h7 with h8 = 1, solved by Gaussian elimination.
  double m[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    double u = src[static_cast<size_t>(2 * i)], v = src[static_cast<size_t>(2 * i + 1)];
    double x = dst[static_cast<size_t>(2 * i)], y = dst[static_cast<size_t>(2 * i + 1)];
    double r1[9] = {u, v, 1, 0, 0, 0, -u * x, -v * x, x};
    double r2[9] = {0, 0, 0, u, v, 1, -u * y, -v * y, y};
    std::copy(r1, r1 + 9, m[2 * i]);
    std::copy(r2, r2 + 9, m[2 * i + 1]);
  }
  for (int c = 0; c < 8; ++c) {
    int p = c;
    // Row exchange is required, not just more accurate: toPage passes (0, 0) as the first corner,
    // so the first pivot m[0][0] is 0.
    for (int r = c + 1; r < 8; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    }
    std::swap(m[c], m[p]);
    // Clearing the column above the pivot as well as below leaves a diagonal system, so each
    // unknown is then a single division.
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      double f = m[r][c] / m[c][c];
      for (int k = c; k < 9; ++k) m[r][k] -= f * m[c][k];
    }
  }
  Homography H;
  for (int i = 0; i < 8; ++i) H.h[static_cast<size_t>(i)] = m[i][8] / m[i][i];
  H.h[8] = 1;
  return H;
}

Homography Placement::toPage() const {
  double half = sym.d * modulePx / 2;
  double top = half * (1 - keystone);
  // Corners go top left, top right, bottom right, bottom left, matching the source corners passed
  // to fromQuads. Keystone narrows the top edge only: with half = 100 and keystone 0.1 it runs
  // from -90 to 90.
  double local[8] = {-top, -half, top, -half, half, half, -half, half};
  double a = angleDeg * std::numbers::pi / 180.0, ca = std::cos(a), sa = std::sin(a);
  std::array<double, 8> dst{};
  for (int i = 0; i < 4; ++i) {
    double x = local[2 * i], y = local[2 * i + 1];
    // y grows downwards, so this turns clockwise on screen.
    dst[static_cast<size_t>(2 * i)] = cx + x * ca - y * sa;
    dst[static_cast<size_t>(2 * i + 1)] = cy + x * sa + y * ca;
  }
  double d = sym.d;
  return Homography::fromQuads({0, 0, d, 0, d, d, 0, d}, dst);
}

// A finder pattern is 7 modules wide, so its centre lies 3.5 modules in from both edges. The order
// is bottom left, top left, top right.
std::array<double, 6> Placement::finderCentres() const {
  Homography H = toPage();
  double d = sym.d;
  auto bl = H.map(3.5, d - 3.5), tl = H.map(3.5, 3.5), tr = H.map(d - 3.5, 3.5);
  return {bl[0], bl[1], tl[0], tl[1], tr[0], tr[1]};
}

// Builds the page as ink coverage from 0 to 1, in the order clutter, symbols, blur, noise. Symbols
// come after clutter to cover it, and noise comes after blur so that it is not smoothed away.
pw::GrayMatrix renderPage(const PageStyle& st, const std::vector<Placement>& placements) {
  const int w = st.width, h = st.height;
  std::vector<double> cover(static_cast<size_t>(w) * h, 0.0);
  std::mt19937 rng(st.seed);
  if (st.textClutter) {
    // Lines of small strokes and boxes, like printed text and answer boxes.
    std::uniform_int_distribution<int> len(2, 14), gap(3, 12), thick(1, 3);
    for (int y = 40; y + 30 < h; y += 36) {
      for (int x = 30; x < w - 30;) {
        int lw = len(rng), t = thick(rng);
        int kind = static_cast<int>(rng() % 4);
        for (int yy = 0; yy < 20; ++yy) {
          for (int xx = 0; xx < lw; ++xx) {
            bool on = kind == 0   ? (yy < t || yy >= 20 - t || xx < t || xx >= lw - t)
                      : kind == 1 ? (yy >= 9 && yy < 9 + t)
                      : kind == 2 ? (xx < t)
                                  : ((xx + yy) % 5 < t);
            if (on && x + xx < w) cover[static_cast<size_t>(y + yy) * w + x + xx] = 1;
          }
        }
        x += lw + gap(rng);
      }
    }
  }
  // Each pixel is tested at 4 x 4 points, so edges of turned or fractional-size modules get
  // intermediate grays.
  constexpr int S = 4;
  for (const Placement& p : placements) {
    Homography H = p.toPage();
    Homography inv = H.inverse();
    double d = p.sym.d;
    double quiet = 4;
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    // The mapped corners of the symbol with its quiet zone bound the pixels to visit, since a
    // homography keeps straight edges straight.
    for (auto [u, v] :
         {std::array<double, 2>{-quiet, -quiet}, {d + quiet, -quiet}, {d + quiet, d + quiet}, {-quiet, d + quiet}}) {
      auto q = H.map(u, v);
      minX = std::min(minX, q[0]);
      maxX = std::max(maxX, q[0]);
      minY = std::min(minY, q[1]);
      maxY = std::max(maxY, q[1]);
    }
    int x0 = std::max(0, static_cast<int>(std::floor(minX))), x1 = std::min(w - 1, static_cast<int>(std::ceil(maxX)));
    int y0 = std::max(0, static_cast<int>(std::floor(minY))), y1 = std::min(h - 1, static_cast<int>(std::ceil(maxY)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        int dark = 0, inside = 0;
        for (int sy = 0; sy < S; ++sy) {
          for (int sx = 0; sx < S; ++sx) {
            auto uv = inv.map(x + (sx + 0.5) / S, y + (sy + 0.5) / S);
            if (uv[0] < -quiet || uv[1] < -quiet || uv[0] >= d + quiet || uv[1] >= d + quiet) continue;
            ++inside;
            int u = static_cast<int>(std::floor(uv[0])), v = static_cast<int>(std::floor(uv[1]));
            if (u >= 0 && v >= 0 && u < p.sym.d && v < p.sym.d && p.sym.bits[static_cast<size_t>(v) * p.sym.d + u])
              ++dark;
          }
        }
        if (inside == 0) continue;
        // Old coverage survives only in the share of the pixel outside the symbol area. With
        // clutter at 1, 8 of 16 samples inside and 4 of them dark, the result is 0.5 + 0.25 =
        // 0.75.
        double& c = cover[static_cast<size_t>(y) * w + x];
        // The quiet zone clears whatever clutter lay beneath it.
        c = c * (S * S - inside) / (S * S) + static_cast<double>(dark) / (S * S);
      }
    }
  }
  if (st.blurSigma > 0) gaussianBlur(cover, w, h, st.blurSigma);
  // std::normal_distribution requires a positive sigma, so 1.0 is passed when noise is off, and no
  // value is drawn then.
  std::normal_distribution<double> noise(0.0, st.noiseSigma > 0 ? st.noiseSigma : 1.0);
  pw::GrayMatrix out(cover.size());
  for (size_t i = 0; i < cover.size(); ++i) {
    double v = st.paper + (st.ink - st.paper) * cover[i];
    if (st.noiseSigma > 0) v += noise(rng);
    // Clamping comes before the cast, because noise can push a value past 255 and 260 would wrap
    // to 4.
    out[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  return out;
}

std::vector<std::string> zbarRead(const pw::GrayMatrix& gray, int width, int height) {
  std::vector<uint8_t> y800(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) y800[i] = static_cast<uint8_t>(255 - gray[i]);
  return zbarReadBrightness(y800.data(), width, height);
}

std::vector<std::string> zbarReadBrightness(const uint8_t* y800, int width, int height) {
  zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
  // All symbologies are switched off first, so other barcode types cannot add results from page
  // clutter.
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::zbar_image_t* img = zbar::zbar_image_create();
  zbar::zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(img, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The null handler leaves the buffer with the caller, so y800 must stay alive until the scan is
  // done.
  zbar::zbar_image_set_data(img, y800, static_cast<unsigned long>(width) * static_cast<unsigned long>(height), nullptr);
  std::vector<std::string> texts;
  if (zbar::zbar_scan_image(scanner, img) > 0) {
    for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(img); s; s = zbar::zbar_symbol_next(s)) {
      // Copying by length keeps zero bytes in the payload, and it has to happen before the image
      // that owns the symbols is destroyed.
      texts.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    }
  }
  zbar::zbar_image_destroy(img);
  zbar::zbar_image_scanner_destroy(scanner);
  return texts;
}

// Produces n - 1 random digits and a check digit holding the parity of each of their three low
// bits. Digits 3 and 5 give bit sums 2, 1 and 1, so the check digit is 6. It stays within 0 to 7,
// and bit 3 of the digits 8 and 9 is not covered.
std::string makePaperCode(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  int sums[3] = {0, 0, 0};
  for (int i = 0; i < n - 1; ++i) {
    int v = static_cast<int>(rng() % 10);
    s += static_cast<char>('0' + v);
    for (int b = 0; b < 3; ++b) sums[b] += (v >> b) & 1;
  }
  int check = (sums[0] & 1) | ((sums[1] & 1) << 1) | ((sums[2] & 1) << 2);
  s += static_cast<char>('0' + check);
  return s;
}

}  // namespace qrtest
