// End to end: generated batches of two-page sheets with score-cell questions (judge types 0
// plain and grouped, 10 and 13), marked by the teacher's red pen, are scanned from their
// picture folder by the real Pagewright under scanhost. Every such question must come back
// with the recognised cells and the score of the ground truth, every judged cell where the
// truth puts it on the scanned side, and every sheet with the total of its question scores.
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

// A judged cell against the layout cell [page, x1, y1, x2, y2] through the truth.
void expectCell(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const int64_t* cell,
                const JudgeGridInfo& got, const std::string& what) {
  ASSERT_EQ(got.GridRange.size(), 5u) << what;
  expectRangeAtCell(paper, t, cell, got.GridRange.data(), what);
}

void expectCells(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const std::vector<int64_t>& cells,
                 const List<JudgeGridInfo>& got, const std::string& what) {
  ASSERT_EQ(got.size(), cells.size() / 5) << what;
  for (size_t i = 0; i < got.size(); ++i)
    expectCell(paper, t, cells.data() + 5 * i, got[i], what + " cell " + std::to_string(i));
}

std::vector<int64_t> vec(const List<int64_t>& l) { return {l.begin(), l.end()}; }

Options scoreCellOptions(uint64_t seed) {
  // Type 0 plain and grouped; type 10 starting plain and grouped.
  Options o = feederBatch(seed, {0, 10, 13, 1}, {2, 2, 1, 1});
  feederScans(o, 20);
  o.absent = {4};  // nothing answered, nothing marked
  return o;
}

std::vector<BatchCase> cases() { return variedAndModel200(scoreCellOptions, 31); }

class ScoreCellsEndToEnd : public testing::TestWithParam<BatchCase> {};

TEST_P(ScoreCellsEndToEnd, EveryScoreCellQuestionMatchesTheTruth) {
  const BatchCase& c = GetParam();
  std::string error;
  auto b = scanGeneratedBatch(std::string("scorecells-") + c.name, c.options, error);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;

  // The batch holds what it is meant to test: ticked and unticked questions of every type,
  // praise given and not.
  std::map<int64_t, std::set<bool>> ticked;
  std::set<bool> praised;
  for (const auto& t : truth.Sheets)
    for (const auto& q : t.Questions) {
      bool any = !q.Cells.empty();
      for (const auto& s : q.SubCells) any |= !s.empty();
      ticked[q.JudgeType].insert(any);
      if (q.JudgeType == NormalJudge) praised.insert(!q.Cells.empty() && q.Cells[0] == 0);
    }
  for (int64_t type : {0, 10, 13}) EXPECT_EQ(ticked[type].size(), 2u) << "judge type " << type;
  EXPECT_EQ(praised.size(), 2u);
  auto any = [&](auto pred) { return std::any_of(truth.Sheets.begin(), truth.Sheets.end(), pred); };
  EXPECT_TRUE(any([](const auto& t) { return t.QuarterTurn == 180; }));
  EXPECT_TRUE(any([](const auto& t) { return t.CodeSide == 1; }));

  ASSERT_TRUE(everySheetCameBack(*b));
  const std::string key = truth.Sections[0].PaperKey;
  ReadAxisResult axis = readPaperLayout(*b);
  ASSERT_EQ(axis.status, 0);
  const HwAxisInfo& layout = axis.table.at(key);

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
      EXPECT_EQ(it->RecResult.isNull(), q.Cells.isNull());
      EXPECT_EQ(vec(it->RecResult), vec(q.Cells));
      ASSERT_EQ(it->RedMark.size(), 1u);
      EXPECT_EQ(it->RedMark[0].RedMarkType, MarkNone);
      if (q.JudgeType == HandJudgeMultiGrid) {
        ASSERT_EQ(it->SubRecResult.size(), q.SubCells.size());
        ASSERT_EQ(it->SubGridDetail.size(), sub.subCheckCellsAxis.size());
        for (size_t i = 0; i < q.SubCells.size(); ++i) {
          EXPECT_EQ(vec(it->SubRecResult[i]), vec(q.SubCells[i])) << "sub-question " << i;
          expectCells(b->truth, t, sub.subCheckCellsAxis[i], it->SubGridDetail[i], "sub-question " + std::to_string(i));
        }
        EXPECT_TRUE(it->GridDetail.isNull());
      } else {
        expectCells(b->truth, t, sub.subGridAxis, it->GridDetail, "question");
        if (q.JudgeType == NormalJudge && !it->GridDetail.empty()) EXPECT_EQ(it->GridDetail[0].Score, 1000.0f);
      }
    }
    EXPECT_EQ(r.ScoreAllResult, scoreSum(r));
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ScoreCellsEndToEnd, testing::ValuesIn(cases()), caseName<BatchCase>);

}  // namespace
