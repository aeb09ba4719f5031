// End to end: generated batches of single-choice, multiple-choice (all four scoring modes),
// grid-in and multi-answer questions are scanned from their picture folder by the real
// Pagewright under scanhost. Every question of every sheet must come back with the cells and
// the score of the ground truth, and every sheet with the total of its question scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "batch_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace pwtest;
using pw::sheetgen::Options;

Options choiceOptions(uint64_t seed, int sheets, int pages) {
  Options o;
  o.seed = seed;
  o.sheets = sheets;
  o.pages = pages;
  o.judgeTypes = {1, 2, 5, 9};
  o.perType = 4;  // multiple choice then runs through its four scoring modes
  return o;
}

std::vector<BatchCase> cases() {
  std::vector<BatchCase> out;
  // Clean scans: the judging alone is under test.
  out.push_back({"upright", choiceOptions(21, 6, 2)});
  // Scans as a feeder gives them: turned by a half, code on either side, skewed, scaled,
  // shifted, noisy; one sheet's paper code is blotted out, so it is judged by the road for
  // sheets without a readable code, after the others.
  Options varied = choiceOptions(22, 8, 2);
  feederScans(varied, 20);
  varied.damaged = {5};
  out.push_back({"varied", varied});
  // A3 sides of two pages each: questions on all four pages, sides cut in two.
  Options a3 = choiceOptions(23, 6, 4);
  a3.skew = {-0.8, 0.8};
  a3.codeSides = {0, 1};
  out.push_back({"a3", a3});
  return out;
}

class ChoiceEndToEnd : public testing::TestWithParam<BatchCase> {};

TEST_P(ChoiceEndToEnd, EveryQuestionMatchesTheTruthAndTotalsAreTheSums) {
  const BatchCase& c = GetParam();
  std::string error;
  auto b = scanGeneratedBatch(std::string("choice-") + c.name, c.options, error);
  ASSERT_TRUE(b) << error;
  const auto& truth = b->truth;

  // The batch holds what it is meant to test: every judge type both scoring and not, and
  // questions left blank.
  std::map<int64_t, std::set<bool>> scored;
  bool blank = false;
  for (const auto& t : truth.Sheets)
    for (const auto& q : t.Questions) {
      scored[q.JudgeType].insert(q.Score > 0);
      blank |= q.Cells.empty();
    }
  for (int64_t type : {1, 2, 5, 9}) EXPECT_EQ(scored[type].size(), 2u) << "judge type " << type;
  EXPECT_TRUE(blank);

  ASSERT_TRUE(everySheetCameBack(*b));
  const std::string paperKey = truth.Sections[0].PaperKey;

  for (const ScannedSheet& s : b->sheets) {
    ASSERT_TRUE(recordReadBack(s));
    const auto& t = *s.truth;
    SCOPED_TRACE("sheet " + std::to_string(t.Sheet) + ": " + s.line);
    const pw::ResultInfo& r = s.result;
    EXPECT_EQ(s.paperKey, paperKey);

    std::string number;
    for (const auto& d : r.StudentNumber.NoDetail)
      number += d.RecResult >= 0 && d.RecResult <= 9 ? char('0' + d.RecResult) : '?';
    EXPECT_EQ(number, t.StudentNumber);

    ASSERT_FALSE(r.SubjectResult.isNull());
    EXPECT_EQ(r.SubjectResult.size(), t.Questions.size());
    for (const auto& q : t.Questions) {
      SCOPED_TRACE("question " + q.Number + ", judge type " + std::to_string(q.JudgeType));
      const pw::SubjectResultInfo* it = findQuestion(r, q.Number);
      ASSERT_NE(it, nullptr);
      EXPECT_EQ(it->JudgeType, q.JudgeType);
      EXPECT_FALSE(it->RecResult.isNull());
      EXPECT_EQ(std::vector<int64_t>(it->RecResult), std::vector<int64_t>(q.Cells));
      EXPECT_FLOAT_EQ(it->ScoreResult, q.Score);
      // One mark per question: a tick or half tick when it scored, a cross when not.
      ASSERT_EQ(it->RedMark.size(), 1u);
      const int64_t mark = it->RedMark[0].RedMarkType;
      if (q.Score > 0)
        EXPECT_TRUE(mark == pw::MarkRight || mark == pw::MarkHalfRight) << mark;
      else
        EXPECT_EQ(mark, pw::MarkWrong);
    }

    // The total is the sum of the question scores, added in the order they are listed.
    EXPECT_EQ(r.ScoreAllResult, scoreSum(r));
    EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);

    ASSERT_EQ(s.pictures.size(), 2u);
    for (const auto& p : s.pictures) EXPECT_TRUE(fs::is_regular_file(p)) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ChoiceEndToEnd, testing::ValuesIn(cases()), caseName<BatchCase>);

}  // namespace
