// Teacher score cells: small printed cells, each standing for a score, of which the teacher
// marks one (in red, or with any pen). The measures read a run of cells on the sheet's
// corrected pages; the judges of judge types 0 (HandJudge), 10 (HandJudgeMultiGrid) and 13
// (NormalJudge) turn the measures into recognised cells and scores.
//
// Cells are five integers [page, x1, y1, x2, y2] (inclusive corners, model-page pixels).
// A cell's page rectangle after the page shift runs x0..x1 by y0..y1; the measures scan
// x0 <= x < x1 and y0 <= y < y1 of it, clipped to the page: pixels outside the page are
// neither dark nor red.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "model_tables.h"
#include "queue.h"
#include "result_info.h"
#include "score_extract.h"
#include "types.h"

namespace pw {

// The red floor every judge passes: a cell needs more red pixels than this to be analysed,
// and a stroke needs as many after the border discount.
constexpr int64_t kRedFloor = 10;
// A run counts as marked by red pen from this measure on.
constexpr int64_t kMarkedThreshold = 10;
// The largest height limit; also the limit of a cell list whose content heights cannot be
// taken from the paper key's layout.
constexpr int64_t kHeightLimitMax = 16;

// The sheet's page data the measures read, by page index.
struct ScoreCellPages {
  const std::map<int, GrayMatrix>& gray;
  const std::map<int, RedMatrix>& red;
  const std::map<int, PageSize>& range;
  const std::map<int, std::array<int64_t, 2>>& start;
  const HwModelInfo& model;
  const PageOpLog& ops;
};

// What a measure gives for a run of n cells.
struct GridRunResult {
  int64_t maxCount = 0;              // the largest cell measure
  int64_t maxIdx = 0;                // the first cell of the run with it (0 when all measure 0)
  std::vector<JudgeGridInfo> grids;  // one per cell: its judged rectangle and score
};

// Sends the content height of the cell at cells[pos .. pos + 4] on `out`: the spread in y of
// the model page's feature points strictly inside the cell shrunk by 2 rows and 3 columns
// (Y1 - Y2 when none lies inside). The cells are in model-page pixels (the paper key's own
// layout). Sends exactly one value.
void gridContentHeight(BoundedQueue<double>& out, const std::vector<int64_t>& cells, const HwModelInfo& model,
                       size_t pos);

// The height limit of a list of content heights: the one at position n / 2 of the sorted
// list, truncated, plus 3, at most 16. 16 for an empty list.
int64_t heightLimitOf(std::vector<double> heights);

// The height limit of a cell list: one gridContentHeight task per cell.
int64_t cellListHeightLimit(const std::vector<int64_t>& modelCells, const HwModelInfo& model);

// Stroke analysis of one cell, over x0 <= x < x1, y0 <= y < y1 of page `page` (row width
// `rowWidth`): the sum of the red counts of the 8-connected ink components that remain
// after the border discount and the removal of small and narrow ones.
int64_t redMarkDetect(const std::map<int, GrayMatrix>& gray, const std::map<int, RedMatrix>& red, int page, int64_t x0,
                      int64_t x1, int64_t y0, int64_t y1, int64_t rowWidth, int64_t redFloor, int64_t heightLimit,
                      uint8_t inkThreshold);

// The red-pen measure of a run of n cells (cells: 5n integers, layout pixels of the sheet's
// moved layout); cell i takes the score at firstIdx + i of scores.
GridRunResult gridCheck(const ScoreCellPages& pages, size_t n, int64_t redFloor, int64_t heightLimit, size_t firstIdx,
                        uint8_t inkThreshold, std::span<const int64_t> cells, const std::vector<float>& scores);

// The any-pen measure: dark pixels inside the cell less its margins.
GridRunResult gridCheckAnyPen(const ScoreCellPages& pages, size_t n, size_t firstIdx, uint8_t inkThreshold,
                              std::span<const int64_t> cells, const std::vector<float>& scores);

// Score groups of a cell list (score version [1]): [first, last] cells of the tens, units and
// halves groups, first = -1 when the group is absent. Only cells with a score are looked at.
struct ScoreGroups {
  std::array<int64_t, 2> tens{-1, -1};
  std::array<int64_t, 2> units{-1, -1};
  std::array<int64_t, 2> halves{-1, -1};
};
ScoreGroups findScoreGroups(size_t cellCount, const std::vector<float>& scores);

// The judges, called by subJudge with the question's inputs; they write only into result.
void handJudgeCase(const QuestionInputs& q, SubjectResultInfo& result);
void handJudgeMultiGridCase(const QuestionInputs& q, SubjectResultInfo& result);
void normalJudgeCase(const QuestionInputs& q, SubjectResultInfo& result);

}  // namespace pw
