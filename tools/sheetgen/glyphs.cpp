/*
 * Turns characters and words into pen segments appended to a list of shapes. Each drawing function
 * fetches strokes in their own coordinates from handglyphs, finds a middle and maps that middle to
 * (cx, cy). Lattice glyphs and glyph words go through place, with a fixed layout height and the
 * pen's slant; natural letters, joined words and Chinese pen paths go through placeScaled, with a
 * scale taken from the measured strokes and no slant. Both take the colour from inkColour and the
 * line width straight from the pen.
 */
#include "glyphs.h"

#include <algorithm>
#include <cmath>

#include "natural.h"

namespace pw::sheetgen {

namespace {

using handglyphs::GlyphKind;

// The glyph is laid out at this lattice height and then scaled to the pen's.
constexpr double kLayoutHeight = 120;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// The length is in bytes, so a multi-byte UTF-8 character passes by the single-character tests and
// is looked up whole in the last line.
const handglyphs::GlyphClass* glyphFor(const std::string& c) {
  if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') return handglyphs::findGlyphClass(GlyphKind::kDigit, c);
  if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') return handglyphs::findGlyphClass(GlyphKind::kLetter, c);
  if (c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z')
    return handglyphs::findGlyphClass(GlyphKind::kLetter, std::string(1, static_cast<char>(c[0] - 'A' + 'a')));
  if (c == "-") return handglyphs::findGlyphClass(GlyphKind::kHanzi, "\xE4\xB8\x80");
  if (c == "+") return handglyphs::findGlyphClass(GlyphKind::kHanzi, "\xE5\x8D\x81");
  return handglyphs::findGlyphClass(GlyphKind::kHanzi, c);
}

// The lattice measures between stroke centres, and half a pen width sticks out on either side:
// height 20 and width 1.5 give 14.67 + 1.5 = 16.17.
double glyphWidth(const GlyphPen& pen) { return pen.height * 2.2 / 3 + pen.width; }

namespace {

// Starts inside out so that the first stroke sets all four limits. Without strokes it stays that
// way and has no usable middle or size.
struct StrokeBox {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

// Measures the centre lines only; the pen's width is not included.
StrokeBox boxOf(const handglyphs::GlyphStrokes& g) {
  StrokeBox b;
  for (const auto& s : g.strokes) {
    b.x0 = std::min({b.x0, s.x0, s.x1});
    b.x1 = std::max({b.x1, s.x0, s.x1});
    b.y0 = std::min({b.y0, s.y0, s.y1});
    b.y1 = std::max({b.y1, s.y0, s.y1});
  }
  return b;
}

// Red pen, or pencil as grey as the glyph's darkness.
Rgb inkColour(const handglyphs::GlyphStrokes& g, const GlyphPen& pen) {
  if (pen.ink != GlyphInk::kPencil) return kRedPen;
  // Clamped before the cast, because a double outside the range of uint8_t has no defined
  // conversion. Darkness 210 gives grey 45.
  const auto v = static_cast<uint8_t>(std::clamp(255.0 - g.darkness, 0.0, 255.0));
  return Rgb{v, v, v};
}

// The strokes, scaled from their layout (kLayoutHeight high) to the pen's height, turned by its
// slant and moved so that the middle of the layout box lies at (cx, cy).
void place(Shapes& out, const handglyphs::GlyphStrokes& g, double mx, double my, double cx, double cy,
           const GlyphPen& pen) {
  // A pen height of 20 gives k = 20 / 120, so six layout units become one model pixel.
  const double k = pen.height / kLayoutHeight;
  const double c = std::cos(pen.slant * kPi / 180), sn = std::sin(pen.slant * kPi / 180);
  auto at = [&](double x, double y, float& ox, float& oy) {
    // The middle is subtracted first, so that scaling and turning leave it fixed; with y growing
    // downwards a positive slant turns clockwise.
    const double u = (x - mx) * k, v = (y - my) * k;
    ox = static_cast<float>(cx + c * u - sn * v);
    oy = static_cast<float>(cy + sn * u + c * v);
  };
  const Rgb colour = inkColour(g, pen);
  for (const auto& s : g.strokes) {
    Shape sh;
    sh.kind = Shape::kSegment;
    at(s.x0, s.y0, sh.x0, sh.y0);
    at(s.x1, s.y1, sh.x1, sh.y1);
    // Not multiplied by k: pen.width is already in model pixels.
    sh.w = static_cast<float>(pen.width);
    sh.color = colour;
    out.push_back(sh);
  }
}

// The strokes scaled by k about the middle of their box b, which goes to (cx, cy).
void placeScaled(Shapes& out, const handglyphs::GlyphStrokes& g, double k, const StrokeBox& b, double cx, double cy,
                 const GlyphPen& pen) {
  const double mx = (b.x0 + b.x1) / 2, my = (b.y0 + b.y1) / 2;
  const Rgb colour = inkColour(g, pen);
  for (const auto& s : g.strokes) {
    Shape sh;
    sh.kind = Shape::kSegment;
    sh.x0 = static_cast<float>(cx + (s.x0 - mx) * k);
    sh.y0 = static_cast<float>(cy + (s.y0 - my) * k);
    sh.x1 = static_cast<float>(cx + (s.x1 - mx) * k);
    sh.y1 = static_cast<float>(cy + (s.y1 - my) * k);
    sh.w = static_cast<float>(pen.width);
    sh.color = colour;
    out.push_back(sh);
  }
}

handglyphs::GlyphStyle layoutStyle(const GlyphPen& pen) {
  handglyphs::GlyphStyle style;
  style.height = static_cast<int64_t>(kLayoutHeight);
  // The inverse of the scale in place: width 1.5 at height 20 becomes 9 layout units, which shrink
  // back to 1.5 on the page. The pen's height must not be 0.
  style.pen = pen.width * kLayoutHeight / pen.height;
  style.seed = pen.seed;
  return style;
}

}  // namespace

void drawGlyph(Shapes& out, const handglyphs::GlyphClass& cls, double cx, double cy, const GlyphPen& pen) {
  const handglyphs::GlyphStrokes g = handglyphs::glyphStrokes(cls, layoutStyle(pen));
  const StrokeBox b = boxOf(g);
  // Centres on the strokes as measured, so a glyph that fills only part of its lattice still sits
  // on (cx, cy).
  place(out, g, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, cx, cy, pen);
}

bool hasNaturalPath(const std::string& c) {
  return c.size() == 1 &&
         ((c[0] >= '0' && c[0] <= '9') || (c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

bool drawNaturalGlyph(Shapes& out, const std::string& character, double cx, double cy, const GlyphPen& pen) {
  if (!hasNaturalPath(character)) return false;
  char c = character[0];
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const GlyphKind kind = c >= '0' && c <= '9' ? GlyphKind::kDigit : GlyphKind::kLetter;
  const handglyphs::GlyphStrokes g = handglyphs::naturalStrokes(kind, std::string(1, c), pen.seed);
  // Must come before boxOf is used, as an empty box would give a meaningless scale.
  if (g.strokes.empty()) return false;
  const StrokeBox b = boxOf(g);
  // Letters not listed here, i among them, count as x-height: with pen.height 20 an "a" becomes 11
  // high and a "d" 20.
  const bool tall = kind == GlyphKind::kDigit || std::string("bdfghjklpqty").find(c) != std::string::npos;
  // The lower limit of 1 keeps a flat stroke from dividing by zero or growing without bound.
  const double k = pen.height * (tall ? 1.0 : 0.55) / std::max(b.y1 - b.y0, 1.0);
  placeScaled(out, g, k, b, cx, cy, pen);
  return true;
}

bool drawNaturalWord(Shapes& out, const std::string& word, double cx, double cy, double scale, double maxWidth,
                     const GlyphPen& pen) {
  const handglyphs::GlyphStrokes g = handglyphs::naturalWordStrokes(word, pen.seed);
  if (g.strokes.empty()) return false;
  const StrokeBox b = boxOf(g);
  // The width limit can only shrink the word: strokes 400 wide with scale 0.5 and maxWidth 100 get
  // min(0.5, 0.25) = 0.25. pen.height plays no part.
  placeScaled(out, g, std::min(scale, maxWidth / std::max(b.x1 - b.x0, 1.0)), b, cx, cy, pen);
  return true;
}

void drawHanziPen(Shapes& out, const std::vector<handglyphs::HanziMedian>& medians, double cx, double cy,
                  const GlyphPen& pen) {
  const handglyphs::GlyphStrokes g = handglyphs::hanziPenStrokes(medians, pen.seed);
  // Nothing is drawn and the caller is not told.
  if (g.strokes.empty()) return;
  const StrokeBox b = boxOf(g);
  // The longer side sets the scale, so proportions hold: 80 by 100 at pen height 20 becomes 16 by
  // 20.
  const double k = pen.height / std::max({b.x1 - b.x0, b.y1 - b.y0, 1.0});
  placeScaled(out, g, k, b, cx, cy, pen);
}

void drawWord(Shapes& out, const std::string& word, double cx, double cy, const GlyphPen& pen) {
  const handglyphs::GlyphStrokes g = handglyphs::wordStrokes(word, layoutStyle(pen));
  // Uses the middle of the word's whole box, not of its strokes, so a word that fills only part of
  // the box keeps its place in it.
  place(out, g, g.width / 2.0, g.height / 2.0, cx, cy, pen);
}

}  // namespace pw::sheetgen
