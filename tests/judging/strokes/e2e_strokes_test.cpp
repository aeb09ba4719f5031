// End to end: generated batches of two-page sheets with blanks struck by the teacher's red pen
// (judge type 11) and sentence breaks (type 3, some scoring -1 for a wrong break), scanned from
// their picture folder by the real Pagewright under scanhost. Every such question must come
// back with the recognised cells and the score of the ground truth; type 11 with an entry per
// blank, type 3 with every cell where the truth puts it and a mark on every marked cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layout.h"
#include "batch_checks.h"

namespace {

using namespace pwtest;
using namespace pw;
using sheetgen::Options;

// A type 3 judged cell (six numbers) against the layout cell [page, x1, y1, x2, y2].
void expectBreakCell(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const int64_t* cell,
                     const JudgeGridInfo& got, const std::string& what) {
  ASSERT_EQ(got.GridRange.size(), 6u) << what;
  EXPECT_EQ(got.GridRange[4], got.GridRange[5]) << what;
  expectRangeAtCell(paper, t, cell, got.GridRange.data(), what);
}

std::vector<int64_t> vec(const List<int64_t>& l) { return {l.begin(), l.end()}; }

Options strokeOptions(uint64_t seed) {
  // Type 11 with full scores at and below the sum; type 3 with 0 and -1.
  Options o = feederBatch(seed, {11, 3, 1}, {3, 2, 1});
  feederScans(o, 20);
  o.absent = {4};  // nothing written, struck or marked
  return o;
}

std::vector<BatchCase> cases() { return variedAndModel200(strokeOptions, 41); }

class StrokesEndToEnd : public testing::TestWithParam<BatchCase> {};

TEST_P(StrokesEndToEnd, EveryStrokeQuestionMatchesTheTruth) {
  const BatchCase& c = GetParam();
  std::string error;
  auto b = scanGeneratedBatch(std::string("strokes-") + c.name, c.options, error);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;
  ASSERT_TRUE(everySheetCameBack(*b));
  const std::string key = truth.Sections[0].PaperKey;
  ReadAxisResult axis = readPaperLayout(*b);
  ASSERT_EQ(axis.status, 0);
  const HwAxisInfo& layout = axis.table.at(key);

  // The batch holds what it is meant to test: struck and kept sub-questions, marked breaks of
  // both signs, turned sheets and the code on either side.
  std::set<bool> lost;
  std::set<int64_t> markTypes;
  auto any = [&](auto pred) { return std::any_of(truth.Sheets.begin(), truth.Sheets.end(), pred); };
  EXPECT_TRUE(any([](const auto& t) { return t.QuarterTurn == 180; }));
  EXPECT_TRUE(any([](const auto& t) { return t.CodeSide == 1; }));

  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    const ResultInfo& r = s.result;
    ASSERT_EQ(r.SubjectResult.size(), t.Questions.size());
    for (const auto& q : t.Questions) {
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType));
      const SubjectResultInfo* it = findQuestion(r, q.Number);
      ASSERT_NE(it, nullptr);
      EXPECT_FLOAT_EQ(it->ScoreResult, q.Score);
      if (q.JudgeType == SingleSelection) continue;
      const subAxisInfo& sub = layout.SubAxisDB.at(q.Number);
      EXPECT_EQ(vec(it->RecResult), vec(q.Cells));
      if (q.JudgeType == NoJudgeMark) {
        ASSERT_EQ(it->SubGridDetail.size(), sub.subCheckCellsAxis.size());
        ASSERT_EQ(it->SubRecResult.size(), sub.subCheckCellsAxis.size());
        float full = 0;
        for (size_t i = 0; i < sub.subCheckCellsAxis.size(); ++i) {
          const float score = sub.subCheckCellsScore[i][0];
          full += score;
          EXPECT_EQ(it->SubGridDetail[i].size(), sub.subCheckCellsAxis[i].size() / 5) << "sub-question " << i;
          for (const JudgeGridInfo& g : it->SubGridDetail[i]) {
            EXPECT_EQ(g.Score, score) << "sub-question " << i;
            EXPECT_EQ(g.GridRange.size(), 5u) << "sub-question " << i;
          }
          EXPECT_TRUE(it->SubRecResult[i].empty() && !it->SubRecResult[i].isNull()) << "sub-question " << i;
        }
        lost.insert(q.Score < std::min(full, sub.subScore));
        ASSERT_EQ(it->RedMark.size(), 1u);
        EXPECT_EQ(it->RedMark[0].RedMarkType, MarkNone);
        continue;
      }
      ASSERT_EQ(q.JudgeType, WenYanWen);
      const size_t n = sub.subGridAxis.size() / 5;
      ASSERT_EQ(it->GridDetail.size(), n);
      for (size_t k = 0; k < n; ++k)
        expectBreakCell(truth, t, sub.subGridAxis.data() + 5 * k, it->GridDetail[k], "cell " + std::to_string(k));
      ASSERT_EQ(it->RedMark.size(), q.Cells.size());
      float marked = 0;
      for (size_t m = 0; m < it->RecResult.size() && m < it->RedMark.size(); ++m) {
        const int64_t k = it->RecResult[m];
        ASSERT_TRUE(k >= 0 && static_cast<size_t>(k) < n);
        const JudgeGridInfo& g = it->GridDetail[static_cast<size_t>(k)];
        marked += g.Score;
        const MarkInfo& mark = it->RedMark[m];
        EXPECT_EQ(mark.RedMarkType, g.Score >= 0 ? MarkRight : MarkWrong);
        markTypes.insert(mark.RedMarkType);
        EXPECT_EQ(mark.PageName, g.GridRange[0]);
        EXPECT_EQ(vec(mark.XYPosition), (std::vector<int64_t>{g.GridRange[1] + (g.GridRange[3] - 1) / 2,
                                                              g.GridRange[2] + (g.GridRange[4] - 1) / 2}));
      }
      EXPECT_FLOAT_EQ(marked, q.MarkedScore);
    }
    EXPECT_EQ(r.ScoreAllResult, scoreSum(r));
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
  }
  EXPECT_EQ(lost.size(), 2u) << "struck and kept type 11 questions";
  EXPECT_EQ(markTypes.size(), 2u) << "right and wrong breaks marked";
}

INSTANTIATE_TEST_SUITE_P(Batches, StrokesEndToEnd, testing::ValuesIn(cases()), caseName<BatchCase>);

}  // namespace
