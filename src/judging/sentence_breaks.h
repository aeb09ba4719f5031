// Judge type 3 (WenYanWen): sentence breaks marked by short slanted strokes in the cells of a
// printed classical text. The cells are split into bands, one task per band looks in each
// cell for a stroke along seven fixed slants, and the judge writes every cell with its score
// and a red mark for each cell with a stroke. The question's score is the sum of the marked
// cells' scores, which readers take from RecResult; ScoreResult is left alone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "queue.h"
#include "result_info.h"
#include "score_extract.h"

namespace pw {

// Slants, steps per slant and the size of the slant table.
constexpr int kBreakSlants = 7;
constexpr int kBreakSteps = 51;  // j = -25 .. 25
constexpr size_t kSlantTableSize = 2 * kBreakSlants * kBreakSteps;

// The slant table: slant i, step j at 102 i + 2 (j + 25) (dx) and the next position (dy).
std::vector<int64_t> gridGen();

// A cell's page box, [L, R, T, B] as the layout's corners give them.
struct BreakCell {
  int64_t page = 0, L = 0, R = 0, T = 0, B = 0;
  bool onPage = false;  // the sheet has the cell's page (a cell elsewhere is not searched)
};

// One page's darkness as the stroke search reads it.
struct BreakPage {
  const uint8_t* gray = nullptr;
  int64_t stride = 0;  // S, also the page width
  int64_t rows = 0;
};

// Whether the cell holds a stroke (ink threshold as the judge passes it: pixels need 10 more).
bool breakStroke(const BreakPage& p, const BreakCell& cell, const std::vector<int64_t>& slants, uint8_t inkThreshold);

// The reply of one band task.
struct pieDetetionChanInfo {
  int64_t idx = 0;
  std::vector<int64_t> pageDetail;  // per cell [page, L, R, T, B]
  std::vector<float> pageScore;
  std::vector<int64_t> recVector;
  std::vector<std::string> info;
};

// Looks for a stroke in a cell; the judge passes breakStroke on the cell's page (tests pass
// their own to see a failing band).
using BreakDetector = std::function<bool(const BreakCell&)>;

// One band task: cells bounds[band] .. bounds[band + 1] - 1; sends exactly one reply, even
// when a cell's search faults (that cell and the rest of the band count as unmarked).
void pieDetetion(BoundedQueue<pieDetetionChanInfo>& reply, const std::vector<BreakCell>& cells,
                 const std::vector<float>& scores, const std::vector<std::string>& chars, int64_t band,
                 const std::vector<int64_t>& bounds, const BreakDetector& detect);

// The judge; `detect` replaces the stroke search when given.
void sentenceBreakJudge(const QuestionInputs& q, SubjectResultInfo& result, const BreakDetector* detect);
void wenYanWenJudgeCase(const QuestionInputs& q, SubjectResultInfo& result);

}  // namespace pw
