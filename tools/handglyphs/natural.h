// Natural pen-path glyphs: digits and small letters drawn as a person writes them (strokes of
// smooth curves and straight lines through hand-placed points), with a seeded slant, turn,
// wobble, size and pen width. They serve to measure the trained networks on writing that looks
// like none of the fonts the networks learned from; training never uses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "handglyphs.h"

namespace pw::handglyphs {

// The classes with a natural pen path: "0".."9" for digits, "a".."z" for letters; none for Hanzi.
std::vector<std::string> naturalClasses(GlyphKind kind);

// One glyph of a class in the seed's hand; an empty picture for a class without a pen path.
// The same kind, text and seed always give the same picture.
GlyphPicture drawNaturalGlyph(GlyphKind kind, const std::string& text, uint64_t seed);

// The straight pieces drawNaturalGlyph draws, in the pixels of its picture, with the pen width,
// the picture's size and the pencil's darkness (no strokes for a class without a pen path).
// Other drawings (the sheet generator's pens) take the glyph from here.
GlyphStrokes naturalStrokes(GlyphKind kind, const std::string& text, uint64_t seed);

// A small-letter word written by the same pen paths, joined as a hand joins them, with the
// word's own seeded size, slant, spacing, baseline drift and pen; the strokes and the picture
// as for a glyph. Empty for a word that is empty or holds anything but "a".."z".
GlyphStrokes naturalWordStrokes(const std::string& word, uint64_t seed);
GlyphPicture drawNaturalWord(const std::string& word, uint64_t seed);

}  // namespace pw::handglyphs
