/*
 * Draws marks on small synthetic answer sheets, lets the choice judges read them and compares
 * chosen cells, score, score per cell and the red mark with worked cases. Ink, question
 * description and expected positions all come from one cell geometry, so changing it moves the
 * three together. A case marks a sheet, describes the question in a subAxisInfo, then passes the
 * sheet's context, that description and a fresh SubjectResultInfo to a judge, which fills in the
 * result. Where a judge must report a problem, the test captures standard output around the call
 * and searches the text.
 */
#include "choice_judges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "choice_sheet.h"
#include "json.h"

using namespace pw;
using choicetest::Fill;

namespace {

// A row of n option cells of 24 x 12 layout pixels, 40 apart.
std::array<int64_t, 4> optionCell(int i) { return {20 + 40 * i, 20, 20 + 40 * i + 23, 31}; }

// Describes n cells to a judge with neither answer, score nor window size set, so each test states
// what matters to it.
subAxisInfo options(int n) {
  subAxisInfo sub;
  for (int i = 0; i < n; ++i) {
    const auto c = optionCell(i);
    // Five numbers per cell: the page, here 0, then left, top, right and bottom, both ends
    // included. Cell 1 becomes 0, 60, 20, 83, 31.
    sub.subGridAxis.insert(sub.subGridAxis.end(), {0, c[0], c[1], c[2], c[3]});
  }
  return sub;
}

// The width leaves room after the last cell: four cells need 164 pixels and get 200. Cells not
// named in fills stay without ink.
choicetest::Sheet optionSheet(int n, const std::vector<std::pair<int, Fill>>& fills) {
  choicetest::Sheet sheet(40 * n + 40, 50);
  for (const auto& [i, f] : fills) sheet.mark(optionCell(i), f);
  return sheet;
}

// Copies the elements out so that gtest can compare and print them. Whether the list was null is
// not part of that comparison.
std::vector<int64_t> vec(const List<int64_t>& l) { return {l.begin(), l.end()}; }

// The one mark of a judged question, as type and position.
void expectMark(const SubjectResultInfo& r, int64_t type, int cell, const std::string& name) {
  // Must stop here on a wrong count, since the next line reads element 0. A failed ASSERT leaves
  // only this helper, and the calling loop goes on with its next case.
  ASSERT_EQ(r.RedMark.size(), 1u) << name;
  const MarkInfo& m = r.RedMark[0];
  EXPECT_EQ(m.RedMarkType, type) << name;
  EXPECT_EQ(m.PageName, choicetest::kPicture) << name;
  // The judge reports positions in the coordinates of choicetest::judged, so the layout cell is
  // converted before its centre is taken.
  const auto at = choicetest::centre(choicetest::judged(optionCell(cell)));
  EXPECT_EQ(vec(m.XYPosition), (std::vector<int64_t>{at[0], at[1]})) << name;
  EXPECT_EQ(m.Msg, "") << name;
}

// Every option must have its entry in cell order, whether or not it was filled.
void expectCells(const SubjectResultInfo& r, int n, const std::string& name) {
  ASSERT_EQ(r.GridDetail.size(), static_cast<size_t>(n)) << name;
  for (int i = 0; i < n; ++i) {
    const auto want = choicetest::judged(optionCell(i));
    EXPECT_EQ(vec(r.GridDetail[i].GridRange), std::vector<int64_t>(want.begin(), want.end())) << name << " cell " << i;
  }
}

}  // namespace

// The judge picks at most one cell, and only then compares it with the answer. A half-filled
// correct cell 0 therefore scores 0 when cell 2 is full.
TEST(SingleChoice, StrongestFilledCellIsTheChoice) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, Fill>> fills;
    int64_t answer;
    std::vector<int64_t> chosen;
    float score;
    int64_t mark;
    // The cell chosen, or cell 0 when none is, even if the answer lies elsewhere: the smudged case
    // has answer 2 but its cross on cell 0.
    int markCell;
  } cases[] = {
      {"answer filled", {{1, Fill::Full}}, 1, {1}, 3, MarkRight, 1},
      {"other cell filled", {{2, Fill::Full}}, 1, {2}, 0, MarkWrong, 2},
      {"stronger wrong cell beats the half-filled answer",
       {{0, Fill::Partial}, {2, Fill::Full}},
       0,
       {2},
       0,
       MarkWrong,
       2},
      {"stronger answer beats a half-filled cell", {{0, Fill::Partial}, {3, Fill::Full}}, 3, {3}, 3, MarkRight, 3},
      {"equal fills: the lower index", {{3, Fill::Full}, {1, Fill::Full}}, 3, {1}, 0, MarkWrong, 1},
      {"a tick too thin to count", {{1, Fill::Thin}}, 1, {}, 0, MarkWrong, 0},
      {"answer smudged under the marking count", {{2, Fill::Faint}}, 2, {}, 0, MarkWrong, 0},
      {"nothing filled: the cross on the first cell", {}, 0, {}, 0, MarkWrong, 0},
  };
  for (const auto& c : cases) {
    auto sheet = optionSheet(4, c.fills);
    subAxisInfo sub = options(4);  // window 0 x 0: the default 18 x 8
    sub.subAnswer = {c.answer};
    sub.subScore = 3;
    SubjectResultInfo r;
    r.GridDetail = {JudgeGridInfo{}};  // left over: the judge makes its lists afresh
    singleSelectionJudgeCase(sheet.context(), sub, r);
    EXPECT_EQ(vec(r.RecResult), c.chosen) << c.name;
    // Choosing nothing must give an empty list, not a null one; the comparison of elements above
    // does not check that.
    EXPECT_FALSE(r.RecResult.isNull()) << c.name;
    EXPECT_EQ(r.ScoreResult, c.score) << c.name;
    EXPECT_EQ(r.FullMarks, 0) << c.name;
    expectCells(r, 4, c.name);
    // The answer's cell carries the score whatever was chosen.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.GridDetail[i].Score, i == c.answer ? 3.0f : 0.0f) << c.name << " " << i;
    expectMark(r, c.mark, c.markCell, c.name);
  }
}

TEST(SingleChoice, DefaultWindowCountsFrom72InkPixels) {
  // 18 x 8 default window at ratio 0.5: a 12 x 6 blot (72) counts, 71 pixels do not.
  struct Case {
    int64_t extra;  // pixels of a seventh row
    std::vector<int64_t> chosen;
  } cases[] = {{0, {0}}, {-1, {}}};
  for (const auto& c : cases) {
    choicetest::Sheet sheet(200, 50);
    const auto cell = optionCell(0);
    sheet.ink(cell[0], cell[1], cell[0] + 11, cell[1] + 4);  // 60
    // The sixth row holds 12 + extra pixels: extra 0 brings the blot to 60 + 12 = 72, and -1 to 60
    // + 11 = 71.
    sheet.ink(cell[0], cell[1] + 5, cell[0] + 11 + c.extra, cell[1] + 5);
    subAxisInfo sub = options(2);
    sub.subAnswer = {0};
    sub.subScore = 2;
    SubjectResultInfo r;
    singleSelectionJudgeCase(sheet.context(), sub, r);
    EXPECT_EQ(vec(r.RecResult), c.chosen) << c.extra;
  }
}

// Answer 0 points at a cell that does not exist here, so the judge may not index by it. One mark
// entry still remains, with type 0 and no position, and the other lists are written as empty
// arrays.
TEST(SingleChoice, QuestionWithoutCellsDrawsNothing) {
  choicetest::Sheet sheet(100, 50);
  subAxisInfo sub;
  sub.subAnswer = {0};
  sub.subScore = 2;
  SubjectResultInfo r;
  singleSelectionJudgeCase(sheet.context(), sub, r);
  EXPECT_EQ(r.ScoreResult, 0);
  EXPECT_EQ(toJson(r.GridDetail), "[]");
  EXPECT_EQ(toJson(r.RecResult), "[]");
  EXPECT_EQ(toJson(r.RedMark), R"([{"RedMarkType":0,"PageName":0,"XYPosition":[],"Msg":""}])");
}

// The answer is {0, 2}, worth 4, with a step of 1.5. Any wrong cell brings the score to 0, while a
// correct but incomplete choice earns the step in the two partial modes. Modes the judge does not
// know, 7 and -1, give 0 and MarkNone but still place a mark entry.
TEST(MultipleChoice, CalculationModesWithAnswerZeroTwo) {
  struct Case {
    int64_t mode;
    float step;
    std::vector<int> filled;
    float score;
    int64_t mark;
    // The lowest chosen cell, right or wrong, and cell 0 for an empty choice.
    int markCell;
  } cases[] = {
      {CalcAllOrNothing, 1.5f, {0}, 0, MarkWrong, 0},
      {CalcAllOrNothing, 1.5f, {0, 2}, 4, MarkRight, 0},
      {CalcAllOrNothing, 1.5f, {0, 1}, 0, MarkWrong, 0},
      {CalcAllOrNothing, 1.5f, {2}, 0, MarkWrong, 2},
      {CalcAllOrNothing, 1.5f, {}, 0, MarkWrong, 0},
      {CalcFixedPartial, 1.5f, {0}, 1.5f, MarkHalfRight, 0},
      {CalcFixedPartial, 1.5f, {2}, 1.5f, MarkHalfRight, 2},
      {CalcFixedPartial, 1.5f, {0, 2}, 4, MarkRight, 0},
      {CalcFixedPartial, 1.5f, {0, 1}, 0, MarkWrong, 0},
      {CalcFixedPartial, 1.5f, {1}, 0, MarkWrong, 1},
      {CalcFixedPartial, 1.5f, {}, 0, MarkWrong, 0},
      {CalcPerChosen, 1.5f, {0}, 1.5f, MarkHalfRight, 0},
      {CalcPerChosen, 1.5f, {0, 2}, 4, MarkRight, 0},
      {CalcPerChosen, 1.5f, {0, 1}, 0, MarkWrong, 0},
      {CalcPerChosen, 1.5f, {0, 1, 2, 3}, 0, MarkWrong, 0},
      {7, 1.5f, {1, 3}, 0, MarkNone, 1},
      {-1, 1.5f, {}, 0, MarkNone, 0},
  };
  for (const auto& c : cases) {
    const std::string name = "mode " + std::to_string(c.mode) + " chosen " + testing::PrintToString(c.filled);
    std::vector<std::pair<int, Fill>> fills;
    for (int i : c.filled) fills.push_back({i, Fill::Full});
    auto sheet = optionSheet(4, fills);
    subAxisInfo sub = options(4);
    sub.subGridEffectWidth = 18;
    sub.subGridEffectHeight = 8;
    sub.subAnswer = {0, 2};
    sub.subScore = 4;
    sub.multiselection_calc_mode = c.mode;
    sub.multiselection_calc_stp = c.step;
    SubjectResultInfo r;
    multiSelectionJudgeCase(sheet.context(), sub, r);
    EXPECT_EQ(vec(r.RecResult), std::vector<int64_t>(c.filled.begin(), c.filled.end())) << name;
    EXPECT_EQ(r.ScoreResult, c.score) << name;
    // Full marks are reported whatever was scored, also for an unknown mode; the single choice
    // judge leaves this field at 0.
    EXPECT_EQ(r.FullMarks, 4) << name;
    EXPECT_EQ(r.MultiselectionCalcMode, c.mode) << name;
    EXPECT_EQ(r.MultiselectionCalcStp, c.step) << name;
    expectCells(r, 4, name);
    // This judge keeps the score on the question only, so the cell entries stay at 0 even for a
    // right answer.
    for (const auto& g : r.GridDetail) EXPECT_EQ(g.Score, 0) << name;
    expectMark(r, c.mark, c.markCell, name);
  }
}

// Two correct cells at 3 each make 6, cut to the full score of 5. The mark follows the
// completeness of the choice, not the score: cell 2 is missing, so it stays half right.
TEST(MultipleChoice, PerChosenIsCappedButStaysAHalfMark) {
  auto sheet = optionSheet(4, {{0, Fill::Full}, {1, Fill::Full}});
  subAxisInfo sub = options(4);
  sub.subGridEffectWidth = 18;
  sub.subGridEffectHeight = 8;
  sub.subAnswer = {0, 1, 2};
  sub.subScore = 5;
  sub.multiselection_calc_mode = CalcPerChosen;
  sub.multiselection_calc_stp = 3;
  SubjectResultInfo r;
  multiSelectionJudgeCase(sheet.context(), sub, r);
  EXPECT_EQ(r.ScoreResult, 5);
  expectMark(r, MarkHalfRight, 0, "capped");
}

TEST(MultipleChoice, HalfFilledAndThinMarks) {
  // Ratio 0.6 of 18 x 8 is 86: half a cell (108) is chosen, a thin tick (36) is not.
  auto sheet = optionSheet(4, {{0, Fill::Partial}, {2, Fill::Thin}, {3, Fill::Faint}});
  subAxisInfo sub = options(4);
  sub.subGridEffectWidth = 18;
  sub.subGridEffectHeight = 8;
  sub.subAnswer = {0};
  sub.subScore = 2;
  SubjectResultInfo r;
  multiSelectionJudgeCase(sheet.context(), sub, r);
  EXPECT_EQ(vec(r.RecResult), (std::vector<int64_t>{0}));
  EXPECT_EQ(r.ScoreResult, 2);
}

// A choice must equal an accepted set, in any order: {0, 2} matches {2, 0}, while {0} and {0, 1,
// 2} match nothing. The score is the one at the set's index, so {1} earns 2.5 and is fully right
// although subScore is 4.
TEST(MultipleChoice, AnswerSets) {
  struct Case {
    std::vector<int> filled;
    float score;
    int64_t mark;
    // The lowest chosen cell even when the set is written {2, 0}, unlike multiAnswerJudgeCase,
    // which marks the matched set's first cell.
    int markCell;
  } cases[] = {
      {{0, 2}, 4, MarkRight, 0}, {{1}, 2.5f, MarkRight, 1},    {{}, 0.5f, MarkRight, 0},  // the empty accepted set
      {{0}, 0, MarkWrong, 0},    {{0, 1, 2}, 0, MarkWrong, 0},
  };
  for (const auto& c : cases) {
    const std::string name = "chosen " + testing::PrintToString(c.filled);
    std::vector<std::pair<int, Fill>> fills;
    for (int i : c.filled) fills.push_back({i, Fill::Full});
    auto sheet = optionSheet(4, fills);
    subAxisInfo sub = options(4);
    sub.subGridEffectWidth = 18;
    sub.subGridEffectHeight = 8;
    sub.subScore = 4;
    sub.multiselection_calc_mode = CalcAnswerSets;
    sub.multiAnswer = {{2, 0}, {1}, {}, {0, 1, 3}};
    sub.multianswerScore = {4, 2.5f, 0.5f, 1};
    SubjectResultInfo r;
    multiSelectionJudgeCase(sheet.context(), sub, r);
    EXPECT_EQ(r.ScoreResult, c.score) << name;
    for (const auto& g : r.GridDetail) EXPECT_EQ(g.Score, 0) << name;
    expectMark(r, c.mark, c.markCell, name);
  }
}

TEST(MultipleChoice, WindowWithoutAreaChoosesNothing) {
  // A 0 x 0 window would make every cell, even a white one, count as chosen.
  auto sheet = optionSheet(4, {{0, Fill::Full}, {2, Fill::Full}});
  subAxisInfo sub = options(4);
  // With all four cells as the answer, a judge that took every cell as chosen would see a complete
  // choice, so the expected 0 tells the two apart.
  sub.subAnswer = {0, 1, 2, 3};
  sub.subScore = 4;
  SubjectResultInfo r;
  testing::internal::CaptureStdout();
  multiSelectionJudgeCase(sheet.context(), sub, r);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(vec(r.RecResult), std::vector<int64_t>{});
  EXPECT_EQ(r.ScoreResult, 0);
  expectMark(r, MarkWrong, 0, "no window");
  EXPECT_NE(log.find("has no area"), std::string::npos) << log;
}

TEST(MultiAnswer, AcceptedSets) {
  struct Case {
    std::vector<std::vector<int64_t>> sets;
    std::vector<int> filled;
    // Also expected on the leading cell entries, counted from 0 and not by which cells were
    // filled: choosing only cell 2 puts 1.5 on entry 0.
    float score;
    int64_t mark;
    int markCell;
  } cases[] = {
      {{{0, 1}, {2}}, {0, 1}, 3, MarkRight, 0},
      {{{1, 0}, {2}}, {0, 1}, 3, MarkRight, 1},  // the tick on the set's first cell
      {{{0, 1}, {2}}, {2}, 1.5f, MarkRight, 2},
      {{{0, 1}, {2}}, {0}, 0, MarkWrong, 0},
      {{{0, 1}, {2}}, {1, 2}, 0, MarkWrong, 1},
      {{{0, 1}, {2}}, {}, 0, MarkWrong, 0},
      {{}, {3}, 0, MarkWrong, 3},  // no accepted sets: never right
  };
  for (const auto& c : cases) {
    const std::string name = "sets " + testing::PrintToString(c.sets) + " chosen " + testing::PrintToString(c.filled);
    std::vector<std::pair<int, Fill>> fills;
    for (int i : c.filled) fills.push_back({i, Fill::Full});
    auto sheet = optionSheet(4, fills);
    subAxisInfo sub = options(4);
    sub.subGridEffectWidth = 16;
    sub.subGridEffectHeight = 8;
    // Differs from every set's score, so a judge that used it in place of multianswerScore would
    // fail the matching cases.
    sub.subScore = 9;
    sub.multiAnswer = c.sets;
    // Scores run parallel to the sets, one for each, so without sets there are none.
    sub.multianswerScore = c.sets.empty() ? std::vector<float>{} : std::vector<float>{3, 1.5f};
    SubjectResultInfo r;
    multiAnswerJudgeCase(sheet.context(), sub, r);
    EXPECT_EQ(vec(r.RecResult), std::vector<int64_t>(c.filled.begin(), c.filled.end())) << name;
    EXPECT_EQ(r.ScoreResult, c.score) << name;
    EXPECT_EQ(r.FullMarks, 0) << name;
    expectCells(r, 4, name);
    // A matched set's score stands on as many cell entries as were chosen.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(r.GridDetail[i].Score, c.score > 0 && i < c.filled.size() ? c.score : 0.0f) << name << " " << i;
    expectMark(r, c.mark, c.markCell, name);
  }
}

// The unreadable cell counts as not chosen and the others are still judged. Cell 0 alone is then
// an incomplete {0, 1}, which scores 0 under all or nothing.
TEST(ChoiceJudges, CellsOnMissingPagesAreUnmarkedNotFatal) {
  auto sheet = optionSheet(2, {{0, Fill::Full}});
  subAxisInfo sub = options(2);
  // With five numbers to a cell, index 5 is where cell 1 begins.
  sub.subGridAxis[5] = 3;  // cell 1 on a page the sheet does not have
  sub.subGridEffectWidth = 18;
  sub.subGridEffectHeight = 8;
  sub.subAnswer = {0, 1};
  sub.subScore = 2;
  sub.multiselection_calc_mode = CalcAllOrNothing;
  SubjectResultInfo r;
  testing::internal::CaptureStdout();
  multiSelectionJudgeCase(sheet.context(), sub, r);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(vec(r.RecResult), (std::vector<int64_t>{0}));
  EXPECT_EQ(r.ScoreResult, 0);
  ASSERT_EQ(r.GridDetail.size(), 2u);
  // The entry of the unreadable cell keeps a range of full length, so code that reads its five
  // numbers still can.
  EXPECT_EQ(r.GridDetail[1].GridRange.size(), 5u);
  EXPECT_NE(log.find("page 3 has no page shift"), std::string::npos) << log;
}
