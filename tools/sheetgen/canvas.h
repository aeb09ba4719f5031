// Drawing for the sheet generator: a page is a list of shapes in model-page pixels, drawn
// onto an RGB canvas through an affine map, so the same page becomes the model picture (at
// model resolution) and a scanned side (print scale, skew, translation, scan resolution).
//
// Coordinates are continuous: pixel (x, y) covers [x, x + 1) x [y, y + 1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw::sheetgen {

struct Rgb {
  uint8_t r = 255, g = 255, b = 255;
};

// Colours of the sheet: printed structure, the light outline of boxes to be filled, the
// student's pencil and the teacher's red pen.
constexpr Rgb kPrintInk{20, 20, 20};
constexpr Rgb kBoxInk{185, 185, 185};  // darkness 70: a model feature, never a fill
constexpr Rgb kPencil{45, 45, 45};
constexpr Rgb kRedPen{225, 25, 30};

struct Shape {
  enum Kind : uint8_t {
    kBox,      // filled rectangle [x0, x1) x [y0, y1)
    kFrame,    // rectangle outline of width w, drawn inside the rectangle
    kDisc,     // filled ellipse inscribed in the rectangle
    kRing,     // ellipse outline of width w inside the rectangle
    kSegment,  // line from (x0, y0) to (x1, y1), width w, round ends
  };
  Kind kind = kBox;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float w = 1;
  Rgb color = kPrintInk;
};

using Shapes = std::vector<Shape>;

// x' = a*x + b*y + c, y' = d*x + e*y + f
struct Affine {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;

  static Affine scale(double sx, double sy) { return {sx, 0, 0, 0, sy, 0}; }
  static Affine translate(double tx, double ty) { return {1, 0, tx, 0, 1, ty}; }
  // Clockwise on screen (y grows downwards) for a positive angle.
  static Affine rotate(double degrees);
  // this after other: x -> this(other(x))
  Affine after(const Affine& other) const;
  Affine inverse() const;
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + b * y + c;
    oy = d * x + e * y + f;
  }
};

struct Canvas {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, top row first

  Canvas() = default;
  Canvas(int w, int h, Rgb paper = {});
  uint8_t* at(int x, int y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Draws the shapes through toCanvas with ss x ss samples per pixel. Ink darkens what lies
// under it (pencil over print stays as dark as the darker of the two).
void draw(Canvas& canvas, const Shapes& shapes, const Affine& toCanvas, int ss = 3);

// Text in a 5 x 7 dot font: digits, capital letters and . / - : and blank. Unknown
// characters are drawn as blanks. Returns the width taken.
float drawText(Shapes& out, std::string_view text, float x, float y, float dot, Rgb color = kPrintInk);
float textWidth(std::string_view text, float dot);
// A made-up square character of strokes (stands for printed Chinese text).
void drawPseudoGlyph(Shapes& out, uint64_t seed, float x, float y, float size, Rgb color = kPrintInk);

// Quarter turn clockwise by 0, 90, 180 or 270 degrees.
Canvas turnClockwise(const Canvas& in, int degrees);
// Paper colour multiplies every pixel; grey noise of the given deviation is added.
void tintAndNoise(Canvas& c, Rgb paper, double noiseSigma, uint64_t seed);

// Writers; each returns an empty text on success, else the error.
std::string writeBmp(const Canvas& c, const std::string& path);
std::string writePng(const Canvas& c, const std::string& path);
std::string writeJpeg(const Canvas& c, int quality, const std::string& path);

}  // namespace pw::sheetgen
