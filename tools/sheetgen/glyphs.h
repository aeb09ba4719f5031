// Hand-written glyphs on the sheet. Every digit, letter, sign and Chinese character that a
// student or a teacher writes is drawn here, from the glyph classes of tools/handglyphs (the
// classes the occupancy networks know), so that another way of drawing them changes this file
// alone.
#pragma once

#include <cstdint>
#include <string>

#include "canvas.h"
#include "handglyphs.h"
#include "hanzi_pen.h"

namespace pw::sheetgen {

enum class GlyphInk { kPencil, kRed };

// How one glyph is written, in model-page pixels.
struct GlyphPen {
  double height = 20;  // height of the glyph's strokes (the lattice), model pixels
  double width = 1.5;  // pen width, model pixels
  double slant = 0;    // degrees the glyph is turned, clockwise positive
  GlyphInk ink = GlyphInk::kPencil;
  uint64_t seed = 1;  // the glyph's jitter and the pencil's darkness
};

// The class a writer uses for an expected character: digits and lower-case letters as they
// are, a capital as its lower-case letter, "-" as 一 and "+" as 十 (the checks read signs with
// the Chinese-character network), a Chinese character of the glyph classes as itself. Null
// when no glyph stands for it.
const handglyphs::GlyphClass* glyphFor(const std::string& character);

// Draws the glyph with the middle of its strokes at (cx, cy).
void drawGlyph(Shapes& out, const handglyphs::GlyphClass& cls, double cx, double cy, const GlyphPen& pen);

// Draws the glyph word of an English word (tools/handglyphs: a 4 : 1 box of 8 x 2 cells,
// pen.height the box's height) with the middle of its box at (cx, cy).
void drawWord(Shapes& out, const std::string& word, double cx, double cy, const GlyphPen& pen);

// Draws the natural pen path of a digit or a letter (a capital as its small letter) with the
// middle of its strokes at (cx, cy): a digit, and a letter with an ascender or descender,
// pen.height tall, a letter of the x-height 0.55 of it. False, and nothing drawn, for a character
// without a pen path (signs, Chinese characters).
bool drawNaturalGlyph(Shapes& out, const std::string& character, double cx, double cy, const GlyphPen& pen);
bool hasNaturalPath(const std::string& character);

// Draws a small-letter word in the natural hand, joined (handglyphs naturalWordStrokes), with the
// middle of its strokes at (cx, cy): the hand's own size on a 200-dpi page times scale (model
// pixels per 200-dpi pixel), smaller where the word would be wider than maxWidth; the pen's
// width, ink and seed. False, and nothing drawn, for a word with other characters.
bool drawNaturalWord(Shapes& out, const std::string& word, double cx, double cy, double scale, double maxWidth,
                     const GlyphPen& pen);

// Draws a Chinese character from its stroke medians by the pen's seed's hand (hanzi_pen.h), the
// larger side of its strokes pen.height long, their middle at (cx, cy).
void drawHanziPen(Shapes& out, const std::vector<handglyphs::HanziMedian>& medians, double cx, double cy,
                  const GlyphPen& pen);

// Width of the glyph's strokes for a pen, model pixels (the lattice is 2.2 / 3 of the height).
double glyphWidth(const GlyphPen& pen);

}  // namespace pw::sheetgen
