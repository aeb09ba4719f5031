// Pencil glyphs of the classes that the occupancy networks know, each with its template: which
// cells of the 4 x 4 grid over the prepared 128 x 128 picture hold ink.
//
// Every glyph is drawn on one lattice: columns at 0, 0.6, 1.6 and 2.2 units and rows at 0 to 3
// units, the box being taller than wide so that the digit chain's straightening keeps it
// upright. Centred and scaled into the 124 x 124 content, each lattice column and row falls well
// inside its own grid column and row. The two side columns are always drawn full height; a
// class's code picks which inner lattice points of each row are joined to the sides, and every
// code joins both inner points of some row, so the glyph is one connected stroke path. Codes of
// one kind have even weight, so two templates of a kind differ in at least two cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pw::handglyphs {

enum class GlyphKind { kDigit, kLetter, kHanzi };

struct GlyphClass {
  GlyphKind kind;
  std::string text;                 // "0".."9", "a".."z" or one Chinese character (UTF-8)
  uint8_t code = 0;                 // bit 2 * row + k: inner point k (0 left, 1 right) of that row
  std::array<uint8_t, 16> cells{};  // template, row * 4 + column, 1 = ink
};

// The templated classes of a kind, in class order (digits by value, letters a..z, the Chinese
// characters 一 十 二 三 人 大 口 中 日 月 山 木).
const std::vector<GlyphClass>& glyphClasses(GlyphKind kind);
const GlyphClass* findGlyphClass(GlyphKind kind, const std::string& text);

struct GlyphStyle {
  int64_t height = 60;  // lattice height in pixels (the glyph is about 3/4 as wide)
  double pen = 3;       // pen width in pixels
  uint64_t seed = 1;    // jitter of the lattice points and the pencil's darkness
};

struct GlyphPicture {
  std::vector<uint8_t> pixels;  // row-major ink darkness, 0 = paper
  int64_t width = 0;
  int64_t height = 0;
};

GlyphPicture drawGlyph(const GlyphClass& cls, const GlyphStyle& style);

// The strokes drawGlyph draws, in the pixels of its picture: straight segments of pen width
// `pen` with round ends, the picture's size, the pencil's darkness and the grain's seed. Other
// drawings (the sheet generator's pens) take the glyph from here.
struct GlyphStroke {
  double x0, y0, x1, y1;
};
// Distance from (px, py) to the stroke's centre line.
double distanceTo(const GlyphStroke& s, double px, double py);
struct GlyphStrokes {
  std::vector<GlyphStroke> strokes;
  double pen = 0;
  int64_t width = 0;
  int64_t height = 0;
  double darkness = 0;
  uint64_t grain = 0;
};
GlyphStrokes glyphStrokes(const GlyphClass& cls, const GlyphStyle& style);

// Three sizes with their pen widths: small and fine, middle, large and broad.
std::vector<GlyphStyle> standardStyles(uint64_t seed);

// Glyph words for the English network. A word is drawn in a 4 : 1 box split into 8 columns and
// 2 rows of square cells; its template says which cells hold ink (row * 8 + column). The bottom
// row is always written, joined into one stroke along its middle; the top row holds the cells
// of the word's code (8 bits, never 0, from a hash of the word), each joined to the cell under
// it. So the word is one connected stroke path, every column holds ink and the ink spans the
// box: the cut of the English chain finds the whole word and its prepared 128 x 32 picture has
// the template's 16 x 16 cells.
uint8_t wordCode(const std::string& word);
std::array<uint8_t, 16> wordTemplate(const std::string& word);
// The strokes of the glyph word with a box `style.height` pixels high and 4 times as wide,
// inside a picture with a margin of 4 + pen pixels.
GlyphStrokes wordStrokes(const std::string& word, const GlyphStyle& style);
GlyphPicture drawWord(const std::string& word, const GlyphStyle& style);

}  // namespace pw::handglyphs
