/*
 * Builds the strokes of glyphs and glyph words from a template and a seeded random stream, then
 * rasters them to grey pixels. Class codes give templates, templates choose which points are
 * joined, and raster turns either kind of stroke list into a picture. The random numbers are drawn
 * in a fixed order, so adding, removing or moving a draw changes the later ones for the same seed.
 * Strokes are already in picture pixels, margin included.
 */
#include "handglyphs.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "glyph_rng.h"

namespace pw::handglyphs {

namespace {

constexpr double kColumns[4] = {0.0, 0.6, 1.6, 2.2};
// Lattice points move at most this part of a unit: with it, strokes stay at least 8 pixels of
// the prepared picture away from every grid line they do not cross.
constexpr double kJitter = 0.06;
// The side columns stay nearly upright: a slanted box would be straightened by the digit chain,
// moving every stroke by the turn.
constexpr double kSideJitter = 0.015;

using detail::mix;
using detail::Rng;

// Even weight, and some row joins both inner points.
bool usable(unsigned code) {
  if (std::popcount(code) % 2 != 0) return false;
  for (int r = 0; r < 4; ++r)
    if (((code >> (2 * r)) & 3u) == 3u) return true;
  return false;
}

// The outer cells of each row are set whatever the code. Code 12 has bits 2 and 3, both of row 1,
// so it adds cells 5 and 6 and fills that row.
std::array<uint8_t, 16> templateOf(uint8_t code) {
  std::array<uint8_t, 16> t{};
  for (int r = 0; r < 4; ++r) {
    t[static_cast<size_t>(r * 4)] = 1;
    t[static_cast<size_t>(r * 4 + 3)] = 1;
    t[static_cast<size_t>(r * 4 + 1)] = (code >> (2 * r)) & 1u;
    t[static_cast<size_t>(r * 4 + 2)] = (code >> (2 * r + 1)) & 1u;
  }
  return t;
}

// Texts take the usable codes in rising order, so a class's code depends on its place in the list:
// the first three get 3, 12 and 15. Inserting a text shifts the codes of those after it. 87 of the
// 256 codes are usable, enough for the longest list here, the 26 letters; a list longer than 87
// would run past what the uint8_t holds.
std::vector<GlyphClass> makeClasses(GlyphKind kind, const std::vector<std::string>& texts) {
  std::vector<GlyphClass> out;
  unsigned code = 0;
  for (const std::string& t : texts) {
    while (!usable(code)) ++code;
    GlyphClass c;
    c.kind = kind;
    c.text = t;
    c.code = static_cast<uint8_t>(code);
    c.cells = templateOf(c.code);
    out.push_back(c);
    ++code;
  }
  return out;
}

}  // namespace

double distanceTo(const GlyphStroke& s, double px, double py) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double len2 = dx * dx + dy * dy;
  // t is the foot of the perpendicular along the stroke. Clamping it to 0..1 measures from the
  // nearer end beyond the stroke, which gives round ends; a stroke of no length counts as a point.
  double t = len2 > 0 ? ((px - s.x0) * dx + (py - s.y0) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

const std::vector<GlyphClass>& glyphClasses(GlyphKind kind) {
  // The lists are built once and never changed, so references to them and the pointers from
  // findGlyphClass stay valid until the program ends.
  static const std::vector<GlyphClass> digits =
      makeClasses(GlyphKind::kDigit, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
  static const std::vector<GlyphClass> letters = [] {
    std::vector<std::string> t;
    for (char c = 'a'; c <= 'z'; ++c) t.emplace_back(1, c);
    return makeClasses(GlyphKind::kLetter, t);
  }();
  static const std::vector<GlyphClass> hanzi =
      makeClasses(GlyphKind::kHanzi,
                  {"\xE4\xB8\x80", "\xE5\x8D\x81", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE4\xBA\xBA", "\xE5\xA4\xA7",
                   "\xE5\x8F\xA3", "\xE4\xB8\xAD", "\xE6\x97\xA5", "\xE6\x9C\x88", "\xE5\xB1\xB1", "\xE6\x9C\xA8"});
  switch (kind) {
    case GlyphKind::kDigit:
      return digits;
    case GlyphKind::kLetter:
      return letters;
    case GlyphKind::kHanzi:
      return hanzi;
  }
  return digits;
}

const GlyphClass* findGlyphClass(GlyphKind kind, const std::string& text) {
  for (const GlyphClass& c : glyphClasses(kind))
    if (c.text == text) return &c;
  return nullptr;
}

std::vector<GlyphStyle> standardStyles(uint64_t seed) {
  return {{48, 3.0, seed}, {72, 4.5, seed + 1}, {100, 6.5, seed + 2}};
}

GlyphStrokes glyphStrokes(const GlyphClass& cls, const GlyphStyle& style) {
  // A height of at least 6 makes the unit at least 2, so the pen's upper limit u / 2 cannot fall
  // below its lower limit 1.
  const double u = static_cast<double>(std::max<int64_t>(style.height, 6)) / 3.0;
  const double pen = std::clamp(style.pen, 1.0, u / 2);
  uint64_t salt = 0;
  // Text and kind go into the seed, so glyphs of different classes get their own jitter under one
  // style seed. Reading unsigned bytes keeps the salt the same where char is signed.
  for (unsigned char ch : cls.text) salt = salt * 131 + ch;
  Rng rng{mix(style.seed * 1000003ULL + salt * 7919ULL + static_cast<uint64_t>(cls.kind))};

  const double margin = 4 + pen;
  GlyphStrokes g;
  g.pen = pen;
  // For height 48 and pen 3 the unit is 16 and the margin 7: the width is ceil(35.2 + 3 + 14) = 53
  // and the height 48 + 3 + 14 = 65.
  g.width = static_cast<int64_t>(std::ceil(2.2 * u + pen + 2 * margin));
  g.height = static_cast<int64_t>(std::ceil(3 * u + pen + 2 * margin));

  double px[4][4], py[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const double jx = (c == 0 || c == 3) ? kSideJitter : kJitter;
      px[r][c] = margin + pen / 2 + kColumns[c] * u + rng.uniform(-jx, jx) * u;
      py[r][c] = margin + pen / 2 + r * u + rng.uniform(-kJitter, kJitter) * u;
    }
  // Strokes that meet share the same jittered point, so jitter never opens a gap between them.
  auto join = [&](int r0, int c0, int r1, int c1) {
    g.strokes.push_back({px[r0][c0], py[r0][c0], px[r1][c1], py[r1][c1]});
  };
  for (int r = 0; r < 3; ++r) {
    join(r, 0, r + 1, 0);
    join(r, 3, r + 1, 3);
  }
  for (int r = 0; r < 4; ++r) {
    const bool left = cls.cells[static_cast<size_t>(r * 4 + 1)] != 0;
    const bool right = cls.cells[static_cast<size_t>(r * 4 + 2)] != 0;
    if (left) join(r, 0, r, 1);
    // The middle piece needs both inner points. With only one of them set, the row has just a
    // short spur from that point's side.
    if (left && right) join(r, 1, r, 2);
    if (right) join(r, 2, r, 3);
  }
  g.darkness = rng.uniform(175, 230);
  // The state left by this last draw becomes the grain seed, so the grain too follows from the
  // style's seed and the class.
  g.grain = rng.s;
  return g;
}

namespace {

GlyphPicture raster(const GlyphStrokes& s) {
  GlyphPicture g;
  g.width = s.width;
  g.height = s.height;
  g.pixels.assign(static_cast<size_t>(g.width * g.height), 0);
  const double radius = s.pen / 2;
  for (int64_t y = 0; y < g.height; ++y)
    for (int64_t x = 0; x < g.width; ++x) {
      // Only the nearest stroke counts, so places where strokes cross or meet are not drawn
      // darker.
      double d = 1e9;
      for (const GlyphStroke& k : s.strokes)
        d = std::min(d, distanceTo(k, static_cast<double>(x), static_cast<double>(y)));
      if (d > radius + 1) continue;
      // Pencil grain on the stroke, a soft edge of one pixel.
      const double grain = static_cast<double>(mix(s.grain ^ static_cast<uint64_t>(y * g.width + x)) % 25) - 12;
      // The grain is -12 to 12 and depends on the pixel's index, not on drawing order. At the soft
      // edge, with radius 1.5 and distance 2, the factor is 0.5, so a value of 200 becomes 100.
      double v = s.darkness + grain;
      if (d > radius) v *= radius + 1 - d;
      g.pixels[static_cast<size_t>(y * g.width + x)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return g;
}

}  // namespace

GlyphPicture drawGlyph(const GlyphClass& cls, const GlyphStyle& style) { return raster(glyphStrokes(cls, style)); }

uint8_t wordCode(const std::string& word) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : word) h = (h ^ c) * 1099511628211ULL;
  // The remainder is 0 to 254, so the code is 1 to 255. The code sets the word's template, so
  // changing the hash gives words other templates.
  return static_cast<uint8_t>(1 + mix(h) % 255);
}

std::array<uint8_t, 16> wordTemplate(const std::string& word) {
  std::array<uint8_t, 16> t{};
  const uint8_t code = wordCode(word);
  // Bit c is the top cell of column c: code 5 puts ink in top cells 0 and 2.
  for (int c = 0; c < 8; ++c) {
    t[static_cast<size_t>(c)] = (code >> c) & 1u;
    t[static_cast<size_t>(8 + c)] = 1;
  }
  return t;
}

GlyphStrokes wordStrokes(const std::string& word, const GlyphStyle& style) {
  const double cell = static_cast<double>(std::max<int64_t>(style.height, 8)) / 2.0;
  const double pen = std::clamp(style.pen, 1.0, cell / 6);
  uint64_t salt = 0;
  for (unsigned char ch : word) salt = salt * 131 + ch;
  Rng rng{mix(style.seed * 1000003ULL + salt * 7919ULL + 77)};
  const double margin = 4 + pen;
  GlyphStrokes g;
  g.pen = pen;
  // With height 60 and pen 3 a cell is 30 and the margin 7, so the picture is 254 by 74.
  g.width = static_cast<int64_t>(std::ceil(8 * cell + 2 * margin));
  g.height = static_cast<int64_t>(std::ceil(2 * cell + 2 * margin));
  const std::array<uint8_t, 16> t = wordTemplate(word);
  // In a cell the glyph keeps to the middle 0.2 .. 0.8, so that a cell's ink never reaches the
  // cells beside it; the outer edges of the ink are those of the box less that margin.
  auto at = [&](int col, int row, double fx, double fy, double jitter, double& x, double& y) {
    // x is drawn before y, and each call makes two draws, so the order of the calls below is part
    // of what a seed gives.
    x = margin + (col + fx) * cell + rng.uniform(-jitter, jitter) * cell;
    y = margin + (row + fy) * cell + rng.uniform(-jitter, jitter) * cell;
  };
  auto stroke = [&](double x0, double y0, double x1, double y1) { g.strokes.push_back({x0, y0, x1, y1}); };
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 8; ++col) {
      if (!t[static_cast<size_t>(row * 8 + col)]) continue;
      // Two uprights and a bar, the bar of the bottom row running on to the next cell.
      double ax, ay, bx, by;
      at(col, row, 0.2, 0.2, 0.02, ax, ay);
      at(col, row, 0.2, 0.8, 0.02, bx, by);
      stroke(ax, ay, bx, by);
      at(col, row, 0.8, 0.2, 0.02, ax, ay);
      at(col, row, 0.8, 0.8, 0.02, bx, by);
      stroke(ax, ay, bx, by);
      at(col, row, 0.2, 0.5, 0.04, ax, ay);
      // 1.2 is 0.2 of the next cell, where its left upright stands. With cells of 30 and a margin
      // of 7, column 0's bar runs from 13 to 43 before jitter, and column 1's upright is at 43.
      // Column 7 has no neighbour and stops at 0.8.
      at(col, row, row == 1 && col < 7 ? 1.2 : 0.8, 0.5, 0.04, bx, by);
      stroke(ax, ay, bx, by);
      // The link runs from the middle of this cell's bar to that of the cell below, which always
      // holds ink.
      if (row == 0) {
        at(col, 0, 0.5, 0.5, 0.03, ax, ay);
        at(col, 1, 0.5, 0.5, 0.03, bx, by);
        stroke(ax, ay, bx, by);
      }
    }
  g.darkness = rng.uniform(175, 230);
  g.grain = rng.s;
  return g;
}

GlyphPicture drawWord(const std::string& word, const GlyphStyle& style) { return raster(wordStrokes(word, style)); }

}  // namespace pw::handglyphs
