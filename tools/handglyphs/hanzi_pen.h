// Chinese characters as pen paths: the stroke medians of a character (the stroke data that
// tools/train fetches, never kept in the source tree) written by a seeded random hand, the same
// hand as the training's pen-path pictures (tools/train/hanzi_draw.py) under seeds of its own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "handglyphs.h"

namespace pw::handglyphs {

// One stroke's median: points in a 1024-unit box, y downward.
using HanziMedian = std::vector<std::array<double, 2>>;
using HanziMedians = std::map<std::string, std::vector<HanziMedian>>;

// Reads the medians file that `tools/train/hanzi.py samples` writes into its work folder
// (hanzi-medians.json: {character: [[[x, y], ...], ...]}). "" on success, else what is wrong.
std::string loadHanziMedians(const std::string& path, HanziMedians& out);

// The character's strokes by the seed's hand, as straight pieces in the 1024-unit box: each
// stroke moved, turned and scaled a little on its own, its points wobbled, its ends shortened
// or drawn on, the whole warped, in the hand's proportions, slant and turn, now and then a join
// from one stroke to the next. width and height give the strokes' extent; darkness the pencil's.
GlyphStrokes hanziPenStrokes(const std::vector<HanziMedian>& medians, uint64_t seed);

}  // namespace pw::handglyphs
