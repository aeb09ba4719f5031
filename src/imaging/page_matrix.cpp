#include "page_matrix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "band_tasks.h"
#include "cpu_features.h"
#include "log.h"
#include "numeric.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PW_INTAKE_AVX2 1
#endif

namespace pw {

namespace {

#if PW_INTAKE_AVX2

// darknessOf of eight RGBA pixels. Every product and sum is a whole number below 2^24, exact
// in single precision, and its quotient by 1000 truncates as the integer division does: the
// nearest single to (1000k - 1) / 1000 stays below k for every k up to 256.
__attribute__((target("avx2"))) inline __m256i darkness8(const uint8_t* p) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i ff = _mm256_set1_epi32(0xFF);
  const __m256i r = _mm256_and_si256(px, ff);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), ff);
  const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), ff);
  const __m256i s = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(299)), _mm256_mullo_epi32(g, _mm256_set1_epi32(587))),
      _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(114)), _mm256_set1_epi32(500)));
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(1000.0f)));
  return _mm256_sub_epi32(_mm256_set1_epi32(255), q);
}

// The darkness of a row's pixels 32 at a time; returns how many were done.
__attribute__((target("avx2"))) int darknessRowAvx2(uint8_t* out, const uint8_t* rgba, int width) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* p = rgba + static_cast<size_t>(x) * 4;
    const __m256i ab = _mm256_packus_epi32(darkness8(p), darkness8(p + 32));
    const __m256i cd = _mm256_packus_epi32(darkness8(p + 64), darkness8(p + 96));
    // The packs work within 128-bit halves: four bytes of each group land in each half.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
  }
  return x;
}

// ImgEnhance of a row eight pixels at a time in the same single-precision product; bytes at or
// below the white threshold keep what out holds. Returns how many were done.
__attribute__((target("avx2"))) int enhanceRowAvx2(uint8_t* out, const uint8_t* in, int width, uint8_t whiteTH,
                                                   float gain) {
  const __m256i c200 = _mm256_set1_epi32(200), th = _mm256_set1_epi32(whiteTH), c255 = _mm256_set1_epi32(255);
  const __m256 g = _mm256_set1_ps(gain), f255 = _mm256_set1_ps(255.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Bytes above 200 are copied whatever the threshold.
  const __m256i th8 = _mm256_set1_epi8(static_cast<char>(std::min<uint8_t>(whiteTH, 200)));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    // Paper, at or below the threshold (and 200), leaves out as it is: 32 such bytes are
    // passed over.
    while (x + 32 <= width) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, th8), th8)) != -1) break;
      x += 32;
    }
    if (x + 8 > width) break;
    const __m256i d = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
    const __m256i o = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)));
    const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(d), g);
    const __m256i big = _mm256_castps_si256(_mm256_cmp_ps(v, f255, _CMP_GE_OQ));
    const __m256i gained = _mm256_blendv_epi8(_mm256_cvttps_epi32(v), c255, big);
    __m256i r = _mm256_blendv_epi8(o, gained, _mm256_cmpgt_epi32(d, th));
    r = _mm256_blendv_epi8(r, d, _mm256_cmpgt_epi32(d, c200));
    const __m256i packed = _mm256_packus_epi16(_mm256_packus_epi32(r, r), _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)));
  }
  return x;
}

#endif  // PW_INTAKE_AVX2

}  // namespace

HsvValue Rgb2hsv(uint8_t r8, uint8_t g8, uint8_t b8, int scaleInt) {
  if (scaleInt <= 0) return {};
  const float scale = static_cast<float>(scaleInt);
  const float r = static_cast<float>(r8) / scale;
  const float g = static_cast<float>(g8) / scale;
  const float b = static_cast<float>(b8) / scale;
  const float mx = std::max(r, std::max(g, b));
  const float mn = std::min(r, std::min(g, b));
  const float delta = mx - mn;
  float hue = 0;
  if (delta != 0) {
    if (r == mx) {
      hue = 60.0f * (g - b) / delta;
      if (g < b) hue += 360.0f;
    } else if (g == mx) {
      hue = 60.0f * (b - r) / delta + 120.0f;
    } else {
      hue = (r - g) * 60.0f / delta + 240.0f;
    }
  }
  const float sat = mx == 0 ? 0.0f : delta / mx;
  HsvValue out;
  out.h = static_cast<int>(hue / 2.0f);
  out.s = static_cast<int>(255.0f * sat);
  out.v = static_cast<int>(255.0f * mx);
  return out;
}

bool isRedInk(uint8_t r, uint8_t g, uint8_t b) {
  HsvValue c = Rgb2hsv(r, g, b, 255);
  return (c.h <= 10 || (c.h >= 156 && c.h <= 180)) && c.s >= 60 && c.v >= 90;
}

uint8_t whiteThresholdOf(const std::vector<int64_t>& hist) {
  auto bin = [&](int d) { return d < static_cast<int>(hist.size()) ? hist[static_cast<size_t>(d)] : int64_t{0}; };
  int64_t cum[200];
  int64_t sum = 0;
  int peak = 0;
  for (int d = 0; d < 200; ++d) {
    sum += bin(d);
    cum[d] = sum;
    if (bin(d) > bin(peak)) peak = d;
  }
  const auto limit = static_cast<int64_t>(static_cast<float>(cum[128]) * 0.95f);
  int k = 128;
  for (int d = 0; d < 128; ++d) {
    if (cum[d] > limit) {
      k = d;
      break;
    }
  }
  int th = std::max(peak + 20, k);
  return static_cast<uint8_t>(std::clamp(th, 50, 128));
}

void extractGrayCase(uint8_t* gray, int64_t* hist, const uint8_t* rgba, int heightStart, int heightEnd, int width) {
  // Four histograms taken in turn: on paper nearly every pixel falls into the same bin, and
  // one counter would have each increment wait for the one before. The sums are the same.
  std::vector<uint32_t> part(4 * 256, 0);
  uint32_t* h0 = part.data();
  uint32_t* h1 = h0 + 256;
  uint32_t* h2 = h1 + 256;
  uint32_t* h3 = h2 + 256;
  const int64_t rowsPerFlush = std::max<int64_t>(1, (int64_t{1} << 31) / std::max(width, 1));
  int64_t rows = 0;
  for (int y = heightStart; y < heightEnd; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* out = gray + row;
    int x = 0;
#if PW_INTAKE_AVX2
    if (haveAvx2()) {
      const int done = darknessRowAvx2(out, rgba + row * 4, width);
      for (; x < done; x += 4) {
        ++h0[out[x]];
        ++h1[out[x + 1]];
        ++h2[out[x + 2]];
        ++h3[out[x + 3]];
      }
    }
#endif
    const uint8_t* p = rgba + (row + static_cast<size_t>(x)) * 4;
    for (; x + 4 <= width; x += 4, p += 16) {
      const uint8_t d0 = darknessOf(p[0], p[1], p[2]), d1 = darknessOf(p[4], p[5], p[6]);
      const uint8_t d2 = darknessOf(p[8], p[9], p[10]), d3 = darknessOf(p[12], p[13], p[14]);
      out[x] = d0;
      out[x + 1] = d1;
      out[x + 2] = d2;
      out[x + 3] = d3;
      ++h0[d0];
      ++h1[d1];
      ++h2[d2];
      ++h3[d3];
    }
    for (; x < width; ++x, p += 4) {
      const uint8_t d = darknessOf(p[0], p[1], p[2]);
      out[x] = d;
      ++h0[d];
    }
    // Added up before a 32-bit counter could overflow, and at the band's end.
    if (++rows == rowsPerFlush || y + 1 == heightEnd) {
      for (int k = 0; k < 256; ++k) hist[k] += static_cast<int64_t>(h0[k]) + h1[k] + h2[k] + h3[k];
      std::fill(part.begin(), part.end(), 0u);
      rows = 0;
    }
  }
}

namespace {

#if PW_INTAKE_AVX2
// The first x from x on whose darkness is above the threshold, 32 bytes at a time while they
// fit; the rest is left to the caller.
__attribute__((target("avx2"))) int nextInkAvx2(const uint8_t* g, int x, int width, uint8_t whiteTH) {
  const __m256i th = _mm256_set1_epi8(static_cast<char>(whiteTH));
  for (; x + 32 <= width; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x));
    const unsigned paper = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(v, th), th)));
    if (paper != 0xFFFFFFFFu) return x + __builtin_ctz(~paper);
  }
  return x;
}
#endif

template <int Channels>
void extractRed(std::vector<uint16_t>& points, const uint8_t* gray, const uint8_t* colour, int heightStart,
                int heightEnd, int width, uint8_t whiteTH) {
  for (int y = heightStart; y < heightEnd; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    const uint8_t* g = gray + row;
    const uint8_t* p = colour + row * Channels;
    for (int x = 0; x < width; ++x, p += Channels) {
#if PW_INTAKE_AVX2
      // Paper is passed over 32 pixels at a time; the first dark pixel is looked at below.
      if (haveAvx2()) {
        const int next = nextInkAvx2(g, x, width, whiteTH);
        p += static_cast<size_t>(next - x) * Channels;
        x = next;
        if (x >= width) break;
      }
#endif
      // Red ink has red as its one largest part (hue within 20 degrees of red): the cheap
      // test first passes over the dark grey and blue pixels.
      if (g[x] > whiteTH && p[0] > p[1] && p[0] > p[2] && isRedInk(p[0], p[1], p[2])) {
        points.push_back(static_cast<uint16_t>(x));
        points.push_back(static_cast<uint16_t>(y));
      }
    }
  }
}

}  // namespace

void extractRedMatrixCase(std::vector<uint16_t>& points, const uint8_t* gray, const uint8_t* rgb, int heightStart,
                          int heightEnd, int width, uint8_t whiteTH) {
  extractRed<3>(points, gray, rgb, heightStart, heightEnd, width, whiteTH);
}

void extractRedImgCase(std::vector<uint16_t>& points, const uint8_t* gray, const uint8_t* rgba, int heightStart,
                       int heightEnd, int width, uint8_t whiteTH) {
  extractRed<4>(points, gray, rgba, heightStart, heightEnd, width, whiteTH);
}

GrayStats ReadJpgSta(const RgbImage& picture, int bands) {
  GrayStats out;
  out.hist.assign(256, 0);
  const int w = picture.width, h = picture.height;
  if (w <= 0 || h <= 0 || picture.rgba.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4) return out;
  out.width = w;
  out.height = h;
  out.gray.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  std::vector<std::vector<int64_t>> bandHist(static_cast<size_t>(std::min(std::max(bands, 1), h)),
                                             std::vector<int64_t>(256, 0));
  runIndexedBands(h, bands, [&](int band, int begin, int end) {
    extractGrayCase(out.gray.data(), bandHist[static_cast<size_t>(band)].data(), picture.rgba.data(), begin, end, w);
  });
  for (const auto& bh : bandHist)
    for (int d = 0; d < 256; ++d) out.hist[static_cast<size_t>(d)] += bh[static_cast<size_t>(d)];
  return out;
}

SrcMatrixInfo DriverFigOp(const std::vector<uint8_t>& colour, PixelLayout layout, GrayMatrix gray,
                          std::vector<int64_t> hist, int width, int height, int bands) {
  const size_t channels = layout == PixelLayout::Rgba ? 4 : 3;
  if (width < 0 || height < 0 || width > kMaxPictureSide || height > kMaxPictureSide || hist.size() != 256) return {};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (gray.size() != pixels || colour.size() != pixels * channels) return {};

  SrcMatrixInfo out;
  out.WhiteTH = whiteThresholdOf(hist);
  const uint8_t th = out.WhiteTH;
  std::vector<std::vector<uint16_t>> bandPoints(static_cast<size_t>(std::min(std::max(bands, 1), std::max(height, 0))));
  runIndexedBands(height, bands, [&](int band, int begin, int end) {
    auto& pts = bandPoints[static_cast<size_t>(band)];
    pts.reserve(100);
    if (layout == PixelLayout::Rgba) {
      extractRedImgCase(pts, gray.data(), colour.data(), begin, end, width, th);
    } else {
      extractRedMatrixCase(pts, gray.data(), colour.data(), begin, end, width, th);
    }
  });
  size_t total = 0;
  for (const auto& p : bandPoints) total += p.size();
  out.SrcRedAxis.reserve(total);
  for (const auto& p : bandPoints) out.SrcRedAxis.insert(out.SrcRedAxis.end(), p.begin(), p.end());
  out.SrcGrayMatrix = std::move(gray);
  out.GraySta = std::move(hist);
  out.Width = width;
  out.Height = height;
  return out;
}

int ExtractJpgMem(const uint8_t* data, size_t size, SrcMatrixInfo& out, RgbImage& scratch, int bands) {
  out = SrcMatrixInfo{};
  SrcMatrixInfo result;
  if (const std::string err = decodeJpegInto(data, size, scratch); !err.empty()) {
    Println("JPEG side refused:", err);
    return -1;
  }
  GrayStats stats = ReadJpgSta(scratch, bands);
  result = DriverFigOp(scratch.rgba, PixelLayout::Rgba, std::move(stats.gray), std::move(stats.hist), stats.width,
                       stats.height, bands);
  if (result.empty()) return -1;
  result.NoColour = scratch.noColour;
  out = std::move(result);
  return 0;
}

int ExtractJpgMem(const uint8_t* data, size_t size, SrcMatrixInfo& out, int bands) {
  RgbImage picture;  // goes here, before the record travels on
  return ExtractJpgMem(data, size, out, picture, bands);
}

void ImgEnhance(uint8_t* out, const uint8_t* in, int heightStart, int heightEnd, int width, uint8_t whiteTH,
                float gain) {
  for (int y = heightStart; y < heightEnd; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    int x = 0;
#if PW_INTAKE_AVX2
    if (haveAvx2()) x = enhanceRowAvx2(out + row, in + row, width, whiteTH, gain);
#endif
    for (; x < width; ++x) {
      const uint8_t d = in[row + static_cast<size_t>(x)];
      if (d > 200) {
        out[row + static_cast<size_t>(x)] = d;
      } else if (d > whiteTH) {
        // gain is positive, so the product is never negative.
        const float v = static_cast<float>(d) * gain;
        out[row + static_cast<size_t>(x)] = v >= 255.0f ? 255 : static_cast<uint8_t>(v);
      }
    }
  }
}

namespace {

float backgroundGain(const SrcMatrixInfo& side) {
  int64_t s = 0, n = 0;
  for (int t = side.WhiteTH + 1; t <= 199; ++t) {
    const int64_t c = t < static_cast<int>(side.GraySta.size()) ? side.GraySta[static_cast<size_t>(t)] : 0;
    s += t * c;
    n += c;
  }
  if (n < 1 || s < 1) return 1.0f;
  return 128.0f / (static_cast<float>(s) / static_cast<float>(n));
}

// Redraws the area around a QR code's three finder centres as black and white at the
// threshold the code was read with. Records without a threshold or with coordinates that
// are no pixel positions are left alone.
void redrawCodeArea(std::vector<uint8_t>& out, const SrcMatrixInfo& side, const QrCodeArea& code) {
  if (code.points.size() < 7) return;
  int xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    if (!truncToInt(code.points[static_cast<size_t>(2 * i)], xs[i]) ||
        !truncToInt(code.points[static_cast<size_t>(2 * i + 1)], ys[i])) {
      return;
    }
  }
  int t;
  if (!truncToInt(255.0f - code.points[6], t)) return;
  const int threshold = ((t % 256) + 256) % 256;
  const int64_t minX = *std::min_element(xs, xs + 3), maxX = *std::max_element(xs, xs + 3);
  const int64_t minY = *std::min_element(ys, ys + 3), maxY = *std::max_element(ys, ys + 3);
  const int64_t y0 = std::max<int64_t>(0, 2 * minY - maxY), y1 = std::min<int64_t>(side.Height, 2 * maxY - minY);
  const int64_t x0 = std::max<int64_t>(0, 2 * minX - maxX), x1 = std::min<int64_t>(side.Width, 2 * maxX - minX);
  const auto& old = side.SrcGrayMatrix;
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      const size_t i = static_cast<size_t>(y * side.Width + x);
      out[i] = old[i] > threshold ? 255 : 0;
    }
  }
}

}  // namespace

void backgroundColorEliminate(std::vector<SrcMatrixInfo>& sides, const std::vector<QrCodeArea>& codes, int bands) {
  for (size_t i = 0; i < sides.size(); ++i) {
    SrcMatrixInfo& side = sides[i];
    if (side.Width <= 0 || side.Height <= 0 ||
        side.SrcGrayMatrix.size() != static_cast<size_t>(side.Width) * static_cast<size_t>(side.Height)) {
      continue;  // a picture that failed to convert has nothing to clean
    }
    const float gain = backgroundGain(side);
    std::vector<uint8_t> out(side.SrcGrayMatrix.size(), 0);
    const int w = side.Width;
    const uint8_t th = side.WhiteTH;
    runBands(side.Height, bands,
             [&](int begin, int end) { ImgEnhance(out.data(), side.SrcGrayMatrix.data(), begin, end, w, th, gain); });
    for (const QrCodeArea& code : codes) {
      if (code.found && code.side == static_cast<int64_t>(i)) redrawCodeArea(out, side, code);
    }
    side.SrcGrayMatrix = std::move(out);
  }
}

PathCheck PathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {true, {}};
  if (errno == ENOENT) return {false, {}};
  return {false, "stat " + path + ": " + std::strerror(errno)};
}

}  // namespace pw
