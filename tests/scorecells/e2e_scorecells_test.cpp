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
#include "scanned_batch.h"

namespace {

using namespace pwtest;
using namespace pw;
using sheetgen::Options;

// A judged cell against the layout cell [page, x1, y1, x2, y2] through the truth.
void expectCell(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const int64_t* cell,
                const JudgeGridInfo& got, const std::string& what) {
  ASSERT_EQ(got.GridRange.size(), 5u) << what;
  double xs[2], ys[2];
  int source = 0;
  ASSERT_TRUE(truthPoint(paper, t, static_cast<int>(cell[0]), static_cast<double>(cell[1]),
                         static_cast<double>(cell[2]), source, xs[0], ys[0]));
  ASSERT_TRUE(truthPoint(paper, t, static_cast<int>(cell[0]), static_cast<double>(cell[3]),
                         static_cast<double>(cell[4]), source, xs[1], ys[1]));
  const List<int64_t>& r = got.GridRange;
  EXPECT_EQ(r[0], source) << what;
  EXPECT_NEAR(static_cast<double>(r[1]), std::min(xs[0], xs[1]), 8) << what;
  EXPECT_NEAR(static_cast<double>(r[2]), std::min(ys[0], ys[1]), 8) << what;
  EXPECT_NEAR(static_cast<double>(r[1] + r[3] - 1), std::max(xs[0], xs[1]), 8) << what;
  EXPECT_NEAR(static_cast<double>(r[2] + r[4] - 1), std::max(ys[0], ys[1]), 8) << what;
}

void expectCells(const sheetgen::Truth& paper, const sheetgen::SheetTruth& t, const std::vector<int64_t>& cells,
                 const List<JudgeGridInfo>& got, const std::string& what) {
  ASSERT_EQ(got.size(), cells.size() / 5) << what;
  for (size_t i = 0; i < got.size(); ++i) expectCell(paper, t, cells.data() + 5 * i, got[i], what + " cell " + std::to_string(i));
}

std::vector<int64_t> vec(const List<int64_t>& l) { return {l.begin(), l.end()}; }

struct BatchCase {
  const char* name;
  Options options;
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

Options scoreCellOptions(uint64_t seed) {
  Options o;
  o.seed = seed;
  o.sheets = 6;
  o.pages = 2;
  o.judgeTypes = {0, 10, 13, 1};
  o.perTypeEach = {2, 2, 1, 1};  // type 0 plain and grouped; type 10 starting plain and grouped
  o.turns = {0, 180};
  o.codeSides = {0, 1};
  o.skew = {-1.0, 1.0};
  o.scaleX = {0.98, 1.02};
  o.scaleY = {0.98, 1.02};
  o.shiftX = {-20, 20};
  o.shiftY = {-20, 20};
  o.noise = 4;
  o.absent = {4};  // nothing answered, nothing marked
  return o;
}

std::vector<BatchCase> cases() {
  std::vector<BatchCase> out;
  out.push_back({"varied", scoreCellOptions(31)});
  Options dpi200 = scoreCellOptions(32);
  dpi200.modelDpi = 200;
  out.push_back({"model200", dpi200});
  return out;
}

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

  ASSERT_EQ(b->exitCode, 0) << b->log;
  ASSERT_EQ(b->sheets.size(), truth.Sheets.size()) << b->log;
  const std::string key = truth.Sections[0].PaperKey;
  const std::string folder = b->templates + truth.Uuid + "/";
  ReadAxisResult axis = ReadAxis(folder + "JSON.txt", folder + "JSON_PIC_CARD.txt");
  ASSERT_EQ(axis.status, 0);
  const HwAxisInfo& layout = axis.table.at(key);

  for (const ScannedSheet& s : b->sheets) {
    ASSERT_NE(s.truth, nullptr);
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    ASSERT_EQ(s.readError, "") << s.recordPath;
    const ResultInfo& r = s.result;
    ASSERT_EQ(r.SubjectResult.size(), t.Questions.size());
    for (const auto& q : t.Questions) {
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType));
      auto it = std::find_if(r.SubjectResult.begin(), r.SubjectResult.end(),
                             [&](const SubjectResultInfo& x) { return x.SubjectName == q.Number; });
      ASSERT_NE(it, r.SubjectResult.end());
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
    float sum = 0;
    for (const auto& q : r.SubjectResult) sum += q.ScoreResult;
    EXPECT_EQ(r.ScoreAllResult, sum);
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ScoreCellsEndToEnd, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
