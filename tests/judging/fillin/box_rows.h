// Drawn 200-dpi pages with rows of printed character boxes and one blob of ink per box.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "hanzi_segment.h"

namespace pw::fillin {

struct DrawnPage {
  int64_t W = 0;
  int64_t H = 0;
  std::vector<uint8_t> gray;
  std::vector<uint8_t> red;
  void fill(int64_t x, int64_t y, int64_t w, int64_t h, uint8_t v, bool redInk = false);
};

DrawnPage blankPage(int64_t W, int64_t H);

// A row of n boxes of `cell` x `cell` pixels with top-left corner (x, y), rules `rule` pixels
// thick (separators shared by neighbouring boxes), slanted by `slant` pixels over the row.
void drawBoxRow(DrawnPage& page, int64_t x, int64_t y, int64_t n, int64_t cell, int64_t rule = 2, int64_t slant = 0);

// Blob of box k: a square of side 8 + 4k, centred in the box, darkness 200; the red mask gets
// the same square when redInk. Returns its pixel count.
int64_t drawBlob(DrawnPage& page, int64_t boxX, int64_t boxY, int64_t cell, int64_t k, bool redInk = false);

// The inputs of a sheet built from drawn pages, with page shifts and op logs to set.
struct Sheet {
  std::map<int, HanziBytes> gray, red;
  std::map<int, float> width;
  std::map<int, std::array<int64_t, 2>> start, modelStart;
  std::map<int, std::map<int, int64_t>> opsMode;
  std::map<int, std::map<int, std::vector<float>>> opsPara;

  void addPage(int p, const DrawnPage& page, std::array<int64_t, 2> startPt = {100, 100},
               std::array<int64_t, 2> modelPt = {100, 100});
  void addResize(int p, float fx, float fy);
  HanziPages pages() const { return {gray, red, width, start, modelStart, opsMode, opsPara}; }
};

int64_t inkCount(const HanziBytes& pic);
// The longest run of ink in any row or column of a w x h picture (a printed rule left over
// shows as a long run).
int64_t longestRun(const HanziBytes& pic, int64_t w, int64_t h);

}  // namespace pw::fillin
