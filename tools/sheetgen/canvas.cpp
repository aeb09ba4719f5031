/*
 * Builds synthetic pictures from simple shapes and writes them as BMP, PNG or JPEG. Text and
 * pseudo glyphs only append shapes to a list; draw later maps that list through an affine
 * transform and darkens the canvas by the share of each pixel a shape covers. Turning, tinting and
 * noise work on the finished pixels, so they come after drawing. The three writers share one
 * convention: an empty string means success, anything else is the error text.
 */
#include "canvas.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec.h"
#include "rng.h"

namespace pw::sheetgen {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rows run from top to bottom, as drawText steps y by one dot for each.
struct Glyph {
  char c;
  uint8_t rows[7];
};

// 5 x 7 dots, bit 4 is the left column.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

// Returns null for a character outside the table, lower-case letters included; drawText then
// leaves a blank cell.
const Glyph* findGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// A radius of zero or less holds no point. The ring test relies on this.
bool insideEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  if (rx <= 0 || ry <= 0) return false;
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// Takes a point in model coordinates. The box is half-open, so of two boxes sharing an edge only
// one claims a sample on it, and neighbouring boxes neither overlap nor leave a gap.
bool inside(const Shape& s, double x, double y) {
  switch (s.kind) {
    case Shape::kBox:
      return x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
    case Shape::kDisc:
      return insideEllipse(x, y, (s.x0 + s.x1) / 2.0, (s.y0 + s.y1) / 2.0, (s.x1 - s.x0) / 2.0, (s.y1 - s.y0) / 2.0);
    case Shape::kRing: {
      const double cx = (s.x0 + s.x1) / 2.0, cy = (s.y0 + s.y1) / 2.0;
      const double rx = (s.x1 - s.x0) / 2.0, ry = (s.y1 - s.y0) / 2.0;
      // The width is taken inwards: a ring 20 across with w 2 has radii 10 and 8. Once w reaches a
      // radius the inner ellipse is empty and the ring becomes a full disc.
      return insideEllipse(x, y, cx, cy, rx, ry) && !insideEllipse(x, y, cx, cy, rx - s.w, ry - s.w);
    }
    case Shape::kSegment: {
      const double vx = s.x1 - s.x0, vy = s.y1 - s.y0;
      const double len2 = vx * vx + vy * vy;
      // t is the nearest point's place along the segment, 0 at the start and 1 at the end.
      // Clamping it gives round ends, and a segment of no length becomes a dot of diameter w.
      double t = len2 > 0 ? ((x - s.x0) * vx + (y - s.y0) * vy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double dx = x - (s.x0 + t * vx), dy = y - (s.y0 + t * vy);
      return dx * dx + dy * dy <= (s.w / 2.0) * (s.w / 2.0);
    }
    case Shape::kFrame:
      return false;  // split into boxes before drawing
  }
  return false;
}

// Segment ends may come in either order and the stroke reaches beyond them, hence min, max and the
// margin. The other kinds stay within their box and need x0 <= x1 and y0 <= y1.
void bounds(const Shape& s, double& x0, double& y0, double& x1, double& y1) {
  if (s.kind == Shape::kSegment) {
    x0 = std::min(s.x0, s.x1) - s.w;
    x1 = std::max(s.x0, s.x1) + s.w;
    y0 = std::min(s.y0, s.y1) - s.w;
    y1 = std::max(s.y0, s.y1) + s.w;
  } else {
    x0 = s.x0;
    y0 = s.y0;
    x1 = s.x1;
    y1 = s.y1;
  }
}

void drawOne(Canvas& canvas, const Shape& s, const Affine& toCanvas, const Affine& toModel, int ss) {
  double mx0, my0, mx1, my1;
  bounds(s, mx0, my0, mx1, my1);
  double cx[4], cy[4];
  // All four corners are mapped because under a rotation any of them can be the outermost.
  toCanvas.apply(mx0, my0, cx[0], cy[0]);
  toCanvas.apply(mx1, my0, cx[1], cy[1]);
  toCanvas.apply(mx0, my1, cx[2], cy[2]);
  toCanvas.apply(mx1, my1, cx[3], cy[3]);
  const double minX = *std::min_element(cx, cx + 4), maxX = *std::max_element(cx, cx + 4);
  const double minY = *std::min_element(cy, cy + 4), maxY = *std::max_element(cy, cy + 4);
  // One spare pixel on each side covers rounding; clamping to the canvas keeps the pixel writes
  // below in range.
  const int px0 = std::max(0, static_cast<int>(std::floor(minX)) - 1);
  const int py0 = std::max(0, static_cast<int>(std::floor(minY)) - 1);
  const int px1 = std::min(canvas.width - 1, static_cast<int>(std::ceil(maxX)) + 1);
  const int py1 = std::min(canvas.height - 1, static_cast<int>(std::ceil(maxY)) + 1);
  if (px0 > px1 || py0 > py1) return;
  const double step = 1.0 / ss;
  const int samples = ss * ss;
  for (int py = py0; py <= py1; ++py) {
    for (int px = px0; px <= px1; ++px) {
      int hits = 0;
      for (int j = 0; j < ss; ++j) {
        for (int i = 0; i < ss; ++i) {
          double mx, my;
          // Samples sit at the centres of an ss by ss grid: ss 4 gives offsets 0.125, 0.375, 0.625
          // and 0.875. Each is taken back to model space, so the shape tests need not know about
          // the transform.
          toModel.apply(px + (i + 0.5) * step, py + (j + 0.5) * step, mx, my);
          if (inside(s, mx, my)) ++hits;
        }
      }
      if (hits == 0) continue;
      const double alpha = static_cast<double>(hits) / samples;
      uint8_t* p = canvas.at(px, py);
      const uint8_t ink[3] = {s.color.r, s.color.g, s.color.b};
      for (int k = 0; k < 3; ++k) {
        const double cur = p[k];
        // Ink only darkens: a channel already darker than the ink stays as it is. Black ink
        // covering 8 of 16 samples of a white pixel gives 255 - 0.5 * 255 = 127.5, stored as 128.
        const double target = std::min<double>(cur, ink[k]);
        p[k] = static_cast<uint8_t>(std::lround(cur - alpha * (cur - target)));
      }
    }
  }
}

std::string writeFile(const std::string& path, const void* data, size_t size) {
  // Cleared so that an older error is not reported as this one.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "open " + path + ": " + std::strerror(errno);
  const size_t n = std::fwrite(data, 1, size, f);
  const int err = errno;
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write. errno
  // was saved first because fclose can change it; if it was still 0, EIO stands in.
  const bool closed = std::fclose(f) == 0;
  if (n != size || !closed) return "write " + path + ": " + std::strerror(err ? err : EIO);
  return {};
}

// Low byte first, as BMP wants it: 7874 (0x1EC2) is stored as C2 1E.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Turns about the origin. With y pointing down, positive degrees turn clockwise: 90 takes (1, 0)
// to (0, 1).
Affine Affine::rotate(double degrees) {
  const double r = degrees * kPi / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  return {c, -s, 0, s, c, 0};
}

// The result applies o first and this transform second; swapping them changes where a shift ends
// up.
Affine Affine::after(const Affine& o) const {
  return {a * o.a + b * o.d, a * o.b + b * o.e, a * o.c + b * o.f + c,
          d * o.a + e * o.d, d * o.b + e * o.e, d * o.c + e * o.f + f};
}

// Needs a nonzero determinant, so no scale of 0. Scale 2 with shift 10 inverts to scale 0.5 with
// shift -5: 10 maps to 30 and back to 10.
Affine Affine::inverse() const {
  const double det = a * e - b * d;
  const double ia = e / det, ib = -b / det, id = -d / det, ie = a / det;
  return {ia, ib, -(ia * c + ib * f), id, ie, -(id * c + ie * f)};
}

Canvas::Canvas(int w, int h, Rgb paper) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = paper.r;
    rgb[i + 1] = paper.g;
    rgb[i + 2] = paper.b;
  }
}

void draw(Canvas& canvas, const Shapes& shapes, const Affine& toCanvas, int ss) {
  const Affine toModel = toCanvas.inverse();
  for (const Shape& s : shapes) {
    if (s.kind == Shape::kFrame) {
      // A frame is four boxes, so a page-wide outline costs no page-wide scan.
      const Shape parts[4] = {
          {Shape::kBox, s.x0, s.y0, s.x1, s.y0 + s.w, 0, s.color},
          {Shape::kBox, s.x0, s.y1 - s.w, s.x1, s.y1, 0, s.color},
          {Shape::kBox, s.x0, s.y0 + s.w, s.x0 + s.w, s.y1 - s.w, 0, s.color},
          {Shape::kBox, s.x1 - s.w, s.y0 + s.w, s.x1, s.y1 - s.w, 0, s.color},
      };
      // The side boxes stop short of the top and bottom ones, so no corner is inked twice, which
      // would darken partly covered pixels.
      for (const Shape& p : parts) drawOne(canvas, p, toCanvas, toModel, ss);
      continue;
    }
    drawOne(canvas, s, toCanvas, toModel, ss);
  }
}

// A character takes 5 dots and a gap of 1, with no gap after the last: three characters are 17
// dots wide. The empty case is apart because the unsigned 0 - 1 would wrap.
float textWidth(std::string_view text, float dot) { return text.empty() ? 0 : (6 * text.size() - 1) * dot; }

float drawText(Shapes& out, std::string_view text, float x, float y, float dot, Rgb color) {
  float cx = x;
  for (char c : text) {
    if (const Glyph* g = findGlyph(c)) {
      for (int row = 0; row < 7; ++row) {
        int col = 0;
        while (col < 5) {
          if (!(g->rows[row] & (0x10 >> col))) {
            ++col;
            continue;
          }
          // Neighbouring set dots become one box, which saves shapes and avoids seams. Row 0x13 of
          // '0' gives two boxes, column 0 and columns 3 to 4.
          int end = col;
          while (end < 5 && (g->rows[row] & (0x10 >> end))) ++end;
          out.push_back({Shape::kBox, cx + col * dot, y + row * dot, cx + end * dot, y + (row + 1) * dot, 0, color});
          col = end;
        }
      }
    }
    cx += 6 * dot;
  }
  return textWidth(text, dot);
}

// The seed alone fixes the strokes. Every stroke makes the same five draws, even where its kind
// ignores b, so reordering or dropping one changes the glyph a seed gives.
void drawPseudoGlyph(Shapes& out, uint64_t seed, float x, float y, float size, Rgb color) {
  Rng rng(seed);
  const float u = size / 4;
  const float w = std::max(1.0f, size / 9);
  const int strokes = static_cast<int>(rng.between(3, 5));
  for (int k = 0; k < strokes; ++k) {
    const int kind = static_cast<int>(rng.between(0, 3));
    const float a = static_cast<float>(rng.between(0, 4)) * u, b = static_cast<float>(rng.between(0, 4)) * u;
    // from lies in the upper or left half and to in the other, so strokes do not run backwards.
    const float from = static_cast<float>(rng.between(0, 2)) * u, to = static_cast<float>(rng.between(2, 4)) * u;
    Shape s{Shape::kSegment, 0, 0, 0, 0, w, color};
    switch (kind) {
      case 0:
        s.x0 = x + from;
        s.x1 = x + to;
        s.y0 = s.y1 = y + a;
        break;  // across
      case 1:
        s.y0 = y + from;
        s.y1 = y + to;
        s.x0 = s.x1 = x + a;
        break;  // down
      case 2:
        s.x0 = x + a;
        s.y0 = y + from;
        s.x1 = x + b * 0.5f;
        s.y1 = y + to;
        break;  // falling left
      default:
        // The start is at most 2u in, so the end stays within 3.5u of the 4u cell.
        s.x0 = x + a * 0.5f;
        s.y0 = y + from;
        s.x1 = x + a * 0.5f + u * 1.5f;
        s.y1 = y + to;
        break;
    }
    out.push_back(s);
  }
}

Canvas turnClockwise(const Canvas& in, int degrees) {
  // Brings negative angles into range, -90 becoming 270. Only multiples of 90 are valid, since the
  // last branch below takes whatever is not 90 or 180 as 270.
  degrees = ((degrees % 360) + 360) % 360;
  if (degrees == 0) return in;
  Canvas out;
  const bool swap = degrees == 90 || degrees == 270;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      int ox, oy;
      if (degrees == 90) {
        // In a picture 4 wide and 3 high, the top left pixel goes to (2, 0), the new top right; at
        // 270 it goes to (0, 3), the new bottom left.
        ox = in.height - 1 - y;
        oy = x;
      } else if (degrees == 180) {
        ox = in.width - 1 - x;
        oy = in.height - 1 - y;
      } else {
        ox = y;
        oy = in.width - 1 - x;
      }
      std::memcpy(out.at(ox, oy), in.at(x, y), 3);
    }
  }
  return out;
}

void tintAndNoise(Canvas& c, Rgb paper, double noiseSigma, uint64_t seed) {
  const bool tint = paper.r != 255 || paper.g != 255 || paper.b != 255;
  if (!tint && noiseSigma <= 0) return;
  Rng rng(seed);
  const uint8_t tints[3] = {paper.r, paper.g, paper.b};
  for (size_t i = 0; i < c.rgb.size(); i += 3) {
    // One value serves all three channels, so the noise changes brightness rather than hue.
    const double n = noiseSigma > 0 ? rng.normal() * noiseSigma : 0;
    for (int k = 0; k < 3; ++k) {
      double v = c.rgb[i + k];
      // Multiplying colours the paper and keeps black black: with a tint of 240, 255 becomes 240
      // and 0 stays 0.
      if (tint) v = v * tints[k] / 255.0;
      v = std::clamp(v + n, 0.0, 255.0);
      c.rgb[i + k] = static_cast<uint8_t>(std::lround(v));
    }
  }
}

std::string writeBmp(const Canvas& c, const std::string& path) {
  // Plain 24-bit BMP: 14-byte file header, 40-byte information header, rows bottom-up,
  // each padded to 4 bytes, nothing in between (the worker reads the rows right after the
  // information header).
  const size_t row = (static_cast<size_t>(c.width) * 3 + 3) / 4 * 4;
  // A width of 5 needs 15 bytes a row, padded to 16.
  const size_t pixels = row * static_cast<size_t>(c.height);
  // Zero filling also supplies the row padding and the header fields not set below, such as
  // compression (none).
  std::vector<uint8_t> b(54 + pixels, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(b.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(c.width));
  // A positive height tells readers that the rows run bottom-up, matching the row order below.
  put32(b, 22, static_cast<uint32_t>(c.height));
  put16(b, 26, 1);
  put16(b, 28, 24);
  put32(b, 34, static_cast<uint32_t>(pixels));
  put32(b, 38, 7874);  // 200 dpi in pixels per metre
  put32(b, 42, 7874);
  for (int y = 0; y < c.height; ++y) {
    uint8_t* dst = b.data() + 54 + row * static_cast<size_t>(c.height - 1 - y);
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* p = c.at(x, y);
      // BMP stores blue, green, red.
      dst[3 * x] = p[2];
      dst[3 * x + 1] = p[1];
      dst[3 * x + 2] = p[0];
    }
  }
  return writeFile(path, b.data(), b.size());
}

std::string writePng(const Canvas& c, const std::string& path) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(c.width);
  img.height = static_cast<png_uint_32>(c.height);
  img.format = PNG_FORMAT_RGB;
  // The stride is counted in components, three per pixel, with no row padding.
  if (!png_image_write_to_file(&img, path.c_str(), 0, c.rgb.data(), c.width * 3, nullptr)) {
    std::string err = "png " + path + ": " + img.message;
    png_image_free(&img);
    return err;
  }
  return {};
}

std::string writeJpeg(const Canvas& c, int quality, const std::string& path) {
  RgbImage img;
  img.width = c.width;
  img.height = c.height;
  img.rgba.resize(static_cast<size_t>(c.width) * c.height * 4);
  // The encoder takes four bytes per pixel, so i steps by 3 and j by 4, with alpha opaque.
  for (size_t i = 0, j = 0; i < c.rgb.size(); i += 3, j += 4) {
    img.rgba[j] = c.rgb[i];
    img.rgba[j + 1] = c.rgb[i + 1];
    img.rgba[j + 2] = c.rgb[i + 2];
    img.rgba[j + 3] = 255;
  }
  std::vector<uint8_t> bytes;
  // The file is opened only after encoding succeeds, so an encoder error leaves an existing file
  // untouched.
  if (std::string err = encodeJpeg(img, quality, bytes); !err.empty()) return "jpeg " + path + ": " + err;
  return writeFile(path, bytes.data(), bytes.size());
}

}  // namespace pw::sheetgen
