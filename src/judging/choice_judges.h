// Judges of the questions decided by filled bubbles alone: single choice (judge type 1),
// multiple choice (2), multi-answer (9) and the four-column grid-in number (5).
//
// Every judge measures the question's cells (subGridAxis, five numbers per cell: page and
// inclusive corners in layout pixels) with the fill measure, replaces GridDetail (one entry
// per cell), RecResult and RedMark of the question's record by fresh lists, sets its score
// and appends exactly one mark at the centre of a cell's judged rectangle. A question
// without cells gets score 0 and a MarkNone mark.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "judge_context.h"
#include "layout.h"
#include "result_info.h"

namespace pw {

void singleSelectionJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result);
void multiSelectionJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result);
void multiAnswerJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result);
void satMathCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result);

// Column values of a grid-in reading besides the digits 0 to 9.
constexpr int64_t kGridPoint = -1;         // the decimal point
constexpr int64_t kGridBar = -2;           // the fraction bar
constexpr int64_t kGridEmpty = -3;         // no filled cell in the column
constexpr int64_t kGridUnlabelled = -100;  // the filled cell has no label: nothing can be read

// One grid-in column as detectFilling reads it.
struct FillingColumn {
  int64_t value = kGridEmpty;         // a digit, kGridPoint, kGridBar, kGridEmpty or kGridUnlabelled
  std::array<int64_t, 5> markRect{};  // [picture, xmin, xmax, ymin, ymax]
  int64_t bestFill = 0;               // the column's greatest cell fill value
};

// Reads cells first .. end - 1 of a grid-in question as one column: writes their GridDetail
// entries (score 0) and appends the best cell to RecResult when the column is filled. The
// column's value comes from the best cell's label in subInfo: "." the point, "/" the bar,
// else the label's first byte minus '0'.
FillingColumn detectFilling(const JudgeContext& ctx, const subAxisInfo& sub, size_t first, size_t end,
                            SubjectResultInfo& result);

// The number written by the column values v (digits, -1 point, -2 bar, used like digits
// wherever they fall), with the point at pointPos and the bar at barPos (negative: none).
// -1 when the fraction's denominator is 0.
double pointSpritScoreJudge(const std::vector<int64_t>& v, int64_t pointPos, int64_t barPos);

}  // namespace pw
