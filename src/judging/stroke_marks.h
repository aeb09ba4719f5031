// Judge type 11 (NoJudgeMark): blanks of sub-questions that keep their scores unless the
// teacher's red strokes over them cross. Each inked blank is grown when thin, then searched
// for straight red strokes of two slants; a sub-question loses its score when it has a stroke
// rising to the left and every stroke rising to the right lies on one of those.
//
// Boxes are page pixels [L, R, T, B] (inclusive). Every read is kept inside the page: the
// boxes, the growth and the walks are clipped, pixels off the page are neither ink nor red.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "result_info.h"
#include "score_extract.h"

namespace pw {

// One page's corrected pictures as the stroke search reads them.
struct StrokePage {
  const uint8_t* gray = nullptr;  // ink darkness, 0 = white
  const uint8_t* red = nullptr;   // non-zero = red ink
  int64_t stride = 0;             // S, also the page width
  int64_t rows = 0;               // page height
  int64_t page = 0;               // page index written into stroke boxes

  bool inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < stride && y < rows; }
  bool ink(int64_t x, int64_t y) const { return inside(x, y) && gray[y * stride + x] != 0; }
  bool isRed(int64_t x, int64_t y) const { return inside(x, y) && red[y * stride + x] != 0; }
};

struct BlankBox {
  int64_t L = 0, R = 0, T = 0, B = 0;
  bool operator==(const BlankBox&) const = default;
};

// A stroke found on a blank: [page, minX, maxX, minY, maxY] of its red pixels.
using StrokeBox = std::array<int64_t, 5>;

struct StrokeSearch {
  bool found = false;
  int64_t count = 0;
  std::vector<int64_t> box;  // StrokeBox as a list, empty when not found
};

// Overlap of the closed ranges [a1, a2] and [b1, b2]: the integers in both over the longer
// range's length.
float sameCoverRate(int64_t a1, int64_t a2, int64_t b1, int64_t b2);

// New top and bottom of a thin blank (box already inside the page): grown over the ink that
// touches the blank's top and bottom rows, stopping at the other blanks' boxes of the page.
std::pair<int64_t, int64_t> findDetectArea(const StrokePage& p, const BlankBox& box,
                                           const std::vector<BlankBox>& otherBlanks);

// Groups the candidate's points (flat x, y pairs) and measures the largest group with more
// than h points over its red points: mode 1 counts rows, mode 0 columns.
std::pair<int64_t, std::vector<int64_t>> pieAnalysis(const std::vector<int64_t>& points, const StrokePage& p, int64_t h,
                                                     int mode);

// The straight stroke of one slant (0 rising to the right, 1 rising to the left) over the box.
StrokeSearch detectDirectionPieNew(const StrokePage& p, const BlankBox& box, int64_t h, int slant);

// The blank boxes (page pixels) on `page` of every question of the layout whose blanks red
// strokes take back (SubParts::Blanks).
std::vector<BlankBox> strokedBlanks(const HwAxisInfo& layout, const std::map<int, PageShift>& shifts, int page);

void noJudgeMarkCase(const QuestionInputs& q, SubjectResultInfo& result);

}  // namespace pw
