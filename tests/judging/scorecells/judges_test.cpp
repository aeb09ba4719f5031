// The score-cell judges of types 0, 10 and 13 on drawn sheets, under every pen mode, with the
// layouts the data model allows and those it does not; and the fault containment of a
// question's judge.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "score_sheet.h"

namespace {

using namespace pw;
using scoretest::kKey;
using scoretest::Sheet;

// Cell i of row r: 32 x 24 layout pixels, 36 apart across, rows 40 apart.
std::array<int64_t, 4> cellAt(int i, int r = 0) {
  // Both ends belong to the cell, hence the 31 and 23. Cell 2 of row 1 is x 92..123 by y 80..103.
  // The 36 steps leave 4 free columns between neighbours, so a stroke kept inside one cell cannot
  // touch the next.
  const int64_t x = 20 + 36 * i, y = 40 + 40 * r;
  return {x, y, x + 31, y + 23};
}

std::vector<int64_t> cellRow(size_t n, int r = 0) {
  // The layout's flat form: five numbers a cell, page 0 first, then the two corners. cellRow(2)
  // gives 0, 20, 40, 51, 63, 0, 56, 40, 87, 63; n = 0 gives an empty list, which stands for a
  // question without cells.
  std::vector<int64_t> out;
  for (size_t i = 0; i < n; ++i) {
    const auto c = cellAt(static_cast<int>(i), r);
    out.insert(out.end(), {0, c[0], c[1], c[2], c[3]});
  }
  return out;
}

// A red tick measuring m inside cell i of row r: one row of m pixels, or two rows of m / 2.
void tick(Sheet& s, int i, int64_t m, int r = 0) {
  // A single row of 24 ends at column 27 of the cell's 32, so longer ticks are folded into two
  // rows to stay inside: 40 becomes 2 x 20. m / 2 rounds down, so 25 paints 24 pixels, still far
  // below a 40.
  const auto c = cellAt(i, r);
  if (m <= 24)
    s.red(c[0] + 4, c[1] + 10, c[0] + 4 + m - 1, c[1] + 10);
  else
    s.red(c[0] + 4, c[1] + 10, c[0] + 4 + m / 2 - 1, c[1] + 11);
}

// The printed score of cell i (dark, 3 x 7) and a pencil blot over it.
void printed(Sheet& s, int i, int r = 0) {
  const auto c = cellAt(i, r);
  s.dark(c[0] + 14, c[1] + 8, c[0] + 16, c[1] + 14);
}
void pencil(Sheet& s, int i, int r = 0) {
  // The blot is 19 x 11 and covers the printed 3 x 7 completely, so a pencilled cell holds 209
  // dark pixels against 21 in a cell with print alone. It is dark and not red, so the pen mode 0
  // cases cannot take it for a mark.
  const auto c = cellAt(i, r);
  s.dark(c[0] + 6, c[1] + 6, c[0] + 24, c[1] + 16);
}

// Runs one question of the sheet through subJudge, the dispatcher, so the tests also cover the
// fields it fills around the judge itself. The question must already have been added with
// s.question, since at() throws for an unknown number.
SubjectResultInfo judge(Sheet& s, const std::string& number, int64_t penMode, const JudgeStandIns* standIns = nullptr) {
  // The mode is written into the sheet and stays there after the call. Each call sets it again, so
  // one sheet can be judged several times under different modes.
  s.constant.RedPenMode = penMode;
  static const std::string answer;
  const SheetPages pages = s.pages();
  const QuestionInputs q{answer,    number,   kKey, kInkThreshold, pages,  s.layout.SubAxisDB.at(number),
                         *s.model,  s.layout, 1.0f, 1.0f,          s.para, s.constant,
                         s.context, standIns};
  return subJudge(q);
}

std::vector<int64_t> vec(const List<int64_t>& l) { return {l.begin(), l.end()}; }

void expectMarkNone(const SubjectResultInfo& r, const std::string& name) {
  // A fatal failure here leaves only this helper, not the test that called it. It guards the
  // RedMark[0] reads below.
  ASSERT_EQ(r.RedMark.size(), 1u) << name;
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkNone) << name;
  EXPECT_EQ(r.RedMark[0].PageName, 0) << name;
  // Empty and null are different results: the mark must carry a position list that was made and
  // holds nothing.
  EXPECT_TRUE(r.RedMark[0].XYPosition.empty() && !r.RedMark[0].XYPosition.isNull()) << name;
  EXPECT_EQ(r.RedMark[0].Msg, "") << name;
}

// Entries: those of `filled` carry the cell's rectangle and score, the others are empty.
void expectEntries(const List<JudgeGridInfo>& got, const std::vector<float>& scores, const std::vector<bool>& filled,
                   const Sheet& s, int row, const std::string& name) {
  // The count is checked against filled and not against scores. scores[i] is read only where
  // filled[i] is true, so scores may be shorter than the row as long as it covers the filled
  // cells.
  ASSERT_EQ(got.size(), filled.size()) << name;
  for (size_t i = 0; i < filled.size(); ++i) {
    if (!filled[i]) {
      EXPECT_TRUE(got[i].GridRange.isNull()) << name << " cell " << i;
      EXPECT_EQ(got[i].Score, 0.0f) << name << " cell " << i;
      continue;
    }
    const auto c = cellAt(static_cast<int>(i), row);
    EXPECT_EQ(vec(got[i].GridRange), scoretest::judged(c[0], c[1], c[2], c[3], s)) << name << " cell " << i;
    EXPECT_EQ(got[i].Score, scores[i]) << name << " cell " << i;
  }
}

// In a grouped layout a 0 opens each group. Cells 0..1 are the halves (0, 0.5), cells 2..11 the
// units (0 to 9) and cells 12..16 the tens (0 to 40). Ticks in 16, 7 and 1 therefore read 40 + 5 +
// 0.5 = 45.5.
const std::vector<float> kGrouped{0, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 20, 30, 40};

// Builds one cell for each score, all in row 0; a test that needs another row or another cell
// count replaces subGridAxis afterwards. A version of {1} asks for grouped reading, while an empty
// one leaves the question plain.
subAxisInfo scoreCells(int64_t type, const std::vector<float>& scores, float full, std::vector<int64_t> version = {}) {
  subAxisInfo sub;
  sub.SubCorrectType = type;
  sub.subGridAxis = cellRow(scores.size());
  sub.subGridScore = scores;
  sub.subScore = full;
  sub.scoreVersion = std::move(version);
  return sub;
}

// In pen mode 0 the cell with the most red wins, and a plain question without a mark gets its
// largest cell score, whereas a grouped one gets 0. In mode 1 the darkest cell wins, so some cell
// is recognised even on an unmarked row. Grouped sums are held to the full score: 45.5 and 46 both
// come back as 45.
TEST(HandJudge, CaseTable) {
  struct Case {
    const char* name;
    int64_t pen;
    std::vector<float> scores;
    std::vector<int64_t> version;
    float full;
    // Pairs of cell index and tick size. A size of 9 is too small to count as a mark, while 20
    // counts.
    std::vector<std::pair<int, int64_t>> ticks;
    std::vector<int> pencils;
    // Expected cell indices, not scores. Grouped questions list them from tens to halves, so the
    // order matters: {16, 7, 1} and not {1, 7, 16}.
    std::vector<int64_t> rec;
    float score;
  } cases[] = {
      {"red tick in the third cell", 0, {0, 2, 4, 6}, {}, 6, {{2, 20}}, {}, {2}, 4},
      {"no red mark: the largest cell score", 0, {0, 2, 4, 6}, {}, 6, {}, {}, {}, 6},
      {"two ticks: 40 beats 25", 0, {0, 2, 4, 6}, {}, 6, {{3, 25}, {1, 40}}, {}, {1}, 2},
      {"a dot under the red floor", 0, {0, 2, 4, 6}, {}, 6, {{1, 9}}, {}, {}, 6},
      {"no score above 0", 0, {0, 0}, {}, 6, {}, {}, {}, 0},
      {"plain mode has no cap", 0, {0, 5, 10}, {}, 6, {{2, 20}}, {}, {2}, 10},
      {"groups: tens, units, halves, capped", 0, kGrouped, {1}, 45, {{7, 20}, {1, 20}, {16, 20}}, {}, {16, 7, 1}, 45},
      {"groups unmarked score 0", 0, kGrouped, {1}, 45, {}, {}, {}, 0},
      {"one group marked", 0, kGrouped, {1}, 45, {{5, 20}, {6, 12}}, {}, {5}, 3},
      {"score version [1, 1] is plain", 0, {0, 2, 4, 6}, {1, 1}, 6, {}, {}, {}, 6},
      {"any pen: the densest cell", 1, {0, 2, 4, 6}, {}, 6, {}, {1}, {1}, 2},
      {"any pen without pencil: the first of equal cells", 1, {0, 2, 4, 6}, {}, 6, {}, {}, {0}, 0},
      {"any pen groups always count", 1, kGrouped, {1}, 45, {}, {16, 8, 0}, {16, 8, 0}, 46 > 45 ? 45 : 46},
      {"any pen ignores red", 1, {0, 2, 4, 6}, {}, 6, {{2, 20}}, {3}, {3}, 6},
      {"pen mode 2 judges nothing", 2, {0, 2, 4, 6}, {}, 6, {{2, 20}}, {1}, {}, 0},
  };
  for (const Case& k : cases) {
    Sheet s(700, 120);
    s.question("5", scoreCells(HandJudge, k.scores, k.full, k.version));
    // Print goes into each cell first, so the judge has to tell marks from the form's own ink. It
    // also makes unpencilled cells equally dark, which is what the tie case, won by cell 0,
    // depends on.
    for (size_t i = 0; i < k.scores.size(); ++i) printed(s, static_cast<int>(i));
    for (const auto& [i, m] : k.ticks) tick(s, i, m);
    for (int i : k.pencils) pencil(s, i);
    const SubjectResultInfo r = judge(s, "5", k.pen);
    EXPECT_EQ(vec(r.RecResult), k.rec) << k.name;
    EXPECT_FALSE(r.RecResult.isNull()) << k.name;
    // Exact comparison of floats works here because the scores are whole numbers and halves, whose
    // sums have no rounding error.
    EXPECT_EQ(r.ScoreResult, k.score) << k.name;
    // Pen mode 2 still returns one entry for each cell, but without rectangle or score.
    expectEntries(r.GridDetail, k.scores, std::vector<bool>(k.scores.size(), k.pen != 2), s, 0, k.name);
    expectMarkNone(r, k.name);
    EXPECT_TRUE(r.SubGridDetail.isNull() && r.SubRecResult.isNull() && r.ScoreVersion.isNull()) << k.name;
  }
}

TEST(HandJudge, CellsOutsideEveryGroupStayEmpty) {
  Sheet s(700, 120);
  // With groups on, the first group opens at the 0 in cell 1, so cell 0 belongs to none. Its tick
  // of 30 is larger than the 20 in cell 2 but is not considered: the result is cell 2 with score
  // 1, and entry 0 stays empty.
  s.question("1", scoreCells(HandJudge, {5, 0, 1, 2}, 9, {1}));
  tick(s, 0, 30);
  tick(s, 2, 20);
  const SubjectResultInfo r = judge(s, "1", 0);
  EXPECT_EQ(vec(r.RecResult), (std::vector<int64_t>{2}));
  EXPECT_EQ(r.ScoreResult, 1.0f);
  expectEntries(r.GridDetail, {5, 0, 1, 2}, {false, true, true, true}, s, 0, "units only");
}

TEST(HandJudge, QuestionWithoutCellsDrawsNoMark) {
  Sheet s(700, 120);
  s.question("1", scoreCells(HandJudge, {}, 9));
  const SubjectResultInfo r = judge(s, "1", 0);
  EXPECT_TRUE(r.GridDetail.empty() && !r.GridDetail.isNull());
  EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull());
  // No mark list is written at all in this case. NormalJudge differs: without cells it still
  // reports its one MarkNone entry.
  EXPECT_TRUE(r.RedMark.isNull());
  EXPECT_EQ(r.ScoreResult, 0.0f);
}

// The row has 4 cells in each case while the score list is shorter or longer. Cells beyond the
// scores can be recognised but add 0 and get an empty entry; scores beyond the cells are ignored,
// so the 99 does not become the largest score. With groups on, {3, 0} has no score after its 0, no
// group forms, and the tick in cell 3 goes unread.
TEST(HandJudge, LayoutsOutsideTheDataModel) {
  struct Case {
    const char* name;
    std::vector<float> scores;  // for 4 cells
    std::vector<int64_t> version;
    // -1 means that no tick is drawn.
    int tickAt;
    std::vector<int64_t> rec;
    float score;
    std::vector<bool> filled;
  } cases[] = {
      {"a recognised cell without a score adds 0", {1, 2}, {}, 3, {3}, 0, {true, true, false, false}},
      {"unmarked: the largest of the scored cells", {1, 2}, {}, -1, {}, 2, {true, true, false, false}},
      {"more scores than cells", {1, 2, 3, 4, 99}, {}, -1, {}, 4, {true, true, true, true}},
      {"a group starts only among scored cells", {3, 0}, {1}, 3, {}, 0, {false, false, false, false}},
  };
  for (const Case& k : cases) {
    Sheet s(700, 120);
    subAxisInfo sub = scoreCells(HandJudge, k.scores, 50, k.version);
    // Replaces the row that scoreCells sized by the scores, so that the two counts differ.
    sub.subGridAxis = cellRow(4);
    s.question("3", sub);
    if (k.tickAt >= 0) tick(s, k.tickAt, 20);
    const SubjectResultInfo r = judge(s, "3", 0);
    EXPECT_EQ(vec(r.RecResult), k.rec) << k.name;
    EXPECT_EQ(r.ScoreResult, k.score) << k.name;
    expectEntries(r.GridDetail, k.scores, k.filled, s, 0, k.name);
  }
}

TEST(HandJudge, HeightLimitFromThePaperKeysOwnLayout) {
  // A vertical red line 1 x 12 in cell 1. The cells' printed content is 7 rows tall (limit
  // 10), so the line stays and marks; where the paper key's layout lacks the question, or
  // holds another cell count, the limit is 16 and the line is no mark.
  for (int variant = 0; variant < 3; ++variant) {
    Sheet s(700, 120);
    for (int64_t dy = 8; dy <= 15; ++dy)
      for (int i = 0; i < 4; ++i) s.feature(cellAt(i)[0] + 15, cellAt(i)[1] + dy);
    s.sealModel();
    s.question("2", scoreCells(HandJudge, {0, 1, 2, 3}, 3));
    // Only the copy under the paper key changes. The question handed to the judge comes from
    // s.layout, which must keep it, or the lookup in judge() would throw.
    if (variant == 1) s.para.HwAxisDB[kKey]->SubAxisDB.erase("2");
    // 15 numbers are three cells of five, against the four cells of the judged question.
    if (variant == 2) s.para.HwAxisDB[kKey]->SubAxisDB["2"].subGridAxis.resize(15);
    const auto c = cellAt(1);
    // Rows 6 to 17 of the cell make the 12 rows, a height chosen between the two limits: above 10,
    // so the line is kept, and below 16, so it is dropped.
    s.red(c[0] + 12, c[1] + 6, c[0] + 12, c[1] + 17);
    const SubjectResultInfo r = judge(s, "2", 0);
    EXPECT_EQ(vec(r.RecResult), variant == 0 ? std::vector<int64_t>{1} : std::vector<int64_t>{}) << variant;
  }
}

// Each sub-question is judged alone on its own row, and the sum is then held to the question's
// full score: 3 for the tick plus 5 for the unmarked row is 8, or 6 when the full score is 6. In
// the grouped sub-question, cells 0..3 are units and 4..5 halves, so ticks in 3 and 5 add 3.5 to
// the other row's 1.
TEST(HandJudgeMultiGrid, CaseTable) {
  struct Sub {
    std::vector<float> scores;
    int64_t version;  // -1: no value
    std::vector<std::pair<int, int64_t>> ticks;
    std::vector<int> pencils;
  };
  struct Case {
    const char* name;
    int64_t pen;
    float full;
    std::vector<Sub> subs;
    std::vector<std::vector<int64_t>> rec;
    float score;
  } cases[] = {
      {"marked 3 and unmarked 5", 0, 10, {{{0, 1, 2, 3}, 0, {{3, 20}}, {}}, {{0, 5, 4}, 0, {}, {}}}, {{3}, {}}, 8},
      {"capped at the full score", 0, 6, {{{0, 1, 2, 3}, 0, {{3, 20}}, {}}, {{0, 5, 4}, 0, {}, {}}}, {{3}, {}}, 6},
      {"a grouped sub-question",
       0,
       10,
       {{{0, 1, 2}, 0, {{1, 20}}, {}}, {{0, 1, 2, 3, 0, 0.5f}, 1, {{3, 20}, {5, 20}}, {}}},
       {{1}, {3, 5}},
       4.5f},
      {"three sub-questions, any pen",
       1,
       20,
       {{{0, 1}, 0, {}, {1}}, {{0, 2, 4}, 0, {}, {2}}, {{0, 3}, 0, {}, {}}},
       {{1}, {2}, {0}},
       5},
      {"pen mode 2", 2, 10, {{{0, 1, 2, 3}, 0, {{3, 20}}, {}}}, {{}}, 0},
      {"no score version value: plain", 0, 10, {{{0, 1, 2}, 0, {}, {}}, {{0, 0.5f}, -1, {}, {}}}, {{}, {}}, 2.5f},
  };
  for (const Case& k : cases) {
    Sheet s(700, 200);
    subAxisInfo sub;
    sub.SubCorrectType = HandJudgeMultiGrid;
    sub.subScore = k.full;
    for (size_t i = 0; i < k.subs.size(); ++i) {
      const Sub& q = k.subs[i];
      sub.subCheckCellsAxis.push_back(cellRow(q.scores.size(), static_cast<int>(i)));
      sub.subCheckCellsScore.push_back(q.scores);
      // Versions are matched to sub-questions by position, and a missing one simply shortens the
      // list. A -1 can therefore stand only for the last sub-questions; before a sub-question with
      // a version it would shift that version forward.
      if (q.version >= 0) sub.scoreVersion.push_back(q.version);
      for (size_t c = 0; c < q.scores.size(); ++c) printed(s, static_cast<int>(c), static_cast<int>(i));
      for (const auto& [c, m] : q.ticks) tick(s, c, m, static_cast<int>(i));
      for (int c : q.pencils) pencil(s, c, static_cast<int>(i));
    }
    s.question("7", sub);
    const SubjectResultInfo r = judge(s, "7", k.pen);
    ASSERT_EQ(r.SubRecResult.size(), k.rec.size()) << k.name;
    for (size_t i = 0; i < k.rec.size(); ++i) {
      EXPECT_EQ(vec(r.SubRecResult[i]), k.rec[i]) << k.name << " sub " << i;
      EXPECT_FALSE(r.SubRecResult[i].isNull()) << k.name;
      expectEntries(r.SubGridDetail[i], k.subs[i].scores, std::vector<bool>(k.subs[i].scores.size(), k.pen != 2), s,
                    static_cast<int>(i), k.name);
    }
    EXPECT_EQ(r.ScoreResult, k.score) << k.name;
    // This judge reports through the Sub lists alone; the flat lists stay null, not empty.
    EXPECT_TRUE(r.GridDetail.isNull() && r.RecResult.isNull()) << k.name;
    expectMarkNone(r, k.name);
  }
}

TEST(HandJudgeMultiGrid, SubQuestionsWithoutCellsOrScores) {
  Sheet s(700, 200);
  subAxisInfo sub;
  sub.SubCorrectType = HandJudgeMultiGrid;
  sub.subScore = 20;
  // The second sub-question has scores but no cells and adds 0. The third has cells but no scores,
  // so its tick is recognised and also adds 0. The total of 4 comes from the first, which is
  // unmarked and gets its largest score.
  sub.subCheckCellsAxis = {cellRow(3, 0), {}, cellRow(2, 2)};
  sub.subCheckCellsScore = {{0, 4, 2}, {1, 2}};  // none for the third
  sub.scoreVersion = {0, 0, 0};
  tick(s, 1, 20, 2);  // a recognised cell without a score
  s.question("8", sub);
  const SubjectResultInfo r = judge(s, "8", 0);
  ASSERT_EQ(r.SubRecResult.size(), 3u);
  EXPECT_EQ(vec(r.SubRecResult[0]), std::vector<int64_t>{});
  EXPECT_TRUE(r.SubGridDetail[1].empty() && !r.SubGridDetail[1].isNull());
  EXPECT_TRUE(r.SubRecResult[1].empty() && !r.SubRecResult[1].isNull());
  EXPECT_EQ(vec(r.SubRecResult[2]), std::vector<int64_t>{1});
  expectEntries(r.SubGridDetail[2], {}, {false, false}, s, 2, "no score row");
  EXPECT_EQ(r.ScoreResult, 4.0f);
}

// Cell 0 is the praise cell and takes no part in the score; the score cells start at 1, and the
// recognised indices count from the start of the row. Praise is read in red under all three pen
// modes, so pencil there has no effect in mode 1, and in mode 2 it is all that is read.
TEST(NormalJudge, CaseTable) {
  struct Case {
    const char* name;
    int64_t pen;
    std::vector<float> scores;
    std::vector<std::pair<int, int64_t>> ticks;
    std::vector<int> pencils;
    std::vector<int64_t> rec;
    float score;
  } cases[] = {
      {"praise and score 1", 0, {0, 0, 1, 2}, {{0, 20}, {2, 20}}, {}, {0, 2}, 1},
      {"praise, no score tick: the largest score", 0, {0, 0, 1, 2}, {{0, 20}}, {}, {0}, 2},
      {"nothing ticked", 0, {0, 0, 1, 2}, {}, {}, {}, 2},
      {"a praise dot under the floor", 0, {0, 0, 1, 2}, {{0, 8}, {3, 16}}, {}, {3}, 2},
      {"two ticks: the larger counts", 0, {0, 0, 1, 2}, {{1, 16}, {3, 30}}, {}, {3}, 2},
      {"any pen: praise still red, score densest", 1, {0, 0, 1, 2}, {{0, 20}}, {2}, {0, 2}, 1},
      {"any pen: praise in pencil is no praise", 1, {0, 0, 1, 2}, {}, {0, 1}, {1}, 0},
      {"pen mode 2: only the praise cell", 2, {0, 0, 1, 2}, {{0, 20}, {2, 20}}, {}, {0}, 0},
      {"one cell: praise only, score 0", 0, {0}, {{0, 20}}, {}, {0}, 0},
  };
  for (const Case& k : cases) {
    Sheet s(700, 120);
    s.question("9", scoreCells(NormalJudge, k.scores, 2));
    // Starts at 1 because the praise cell carries no printed score here.
    for (size_t i = 1; i < k.scores.size(); ++i) printed(s, static_cast<int>(i));
    for (const auto& [i, m] : k.ticks) tick(s, i, m);
    for (int i : k.pencils) pencil(s, i);
    testing::internal::CaptureStdout();
    const SubjectResultInfo r = judge(s, "9", k.pen);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(vec(r.RecResult), k.rec) << k.name;
    EXPECT_EQ(r.ScoreResult, k.score) << k.name;
    ASSERT_EQ(r.GridDetail.size(), k.scores.size()) << k.name;
    // The praise entry always carries 1000; score cells as measured.
    std::vector<float> entryScores{1000};
    // Needs at least one cell, as begin() + 1 on an empty list would be invalid; the question
    // without cells has a test of its own.
    entryScores.insert(entryScores.end(), k.scores.begin() + 1, k.scores.end());
    std::vector<bool> filled(k.scores.size(), k.pen != 2);
    // The praise entry keeps its rectangle even in pen mode 2, where the score cells' entries are
    // empty.
    filled[0] = true;
    expectEntries(r.GridDetail, entryScores, filled, s, 0, k.name);
    expectMarkNone(r, k.name);
    // One log line with the recognised cells.
    std::string list = "[";
    // Builds the log's form of the list: indices parted by single blanks, as in [0 2], and [] when
    // nothing was recognised.
    for (size_t i = 0; i < k.rec.size(); ++i) list += (i ? " " : "") + std::to_string(k.rec[i]);
    list += "]";
    EXPECT_NE(log.find("9 subjectResult.RecResult: " + list + "\n"), std::string::npos) << k.name << ": " << log;
    size_t lines = 0;
    for (size_t at = log.find("subjectResult.RecResult:"); at != std::string::npos;
         at = log.find("subjectResult.RecResult:", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << k.name;
  }
}

TEST(NormalJudge, WithoutCellsEmptyListsScoreZeroAndTheMark) {
  Sheet s(700, 120);
  s.question("9", scoreCells(NormalJudge, {}, 2));
  const SubjectResultInfo r = judge(s, "9", 0);
  EXPECT_TRUE(r.GridDetail.empty() && !r.GridDetail.isNull());
  EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull());
  EXPECT_EQ(r.ScoreResult, 0.0f);
  expectMarkNone(r, "no cells");
}

// ---- Fault containment ----

// A judge that writes part of its question's record and then faults.
void faultyJudge(const QuestionInputs&, SubjectResultInfo& r) {
  // Touches result fields as well as SubjectName, which was set before the judge ran. The tests
  // can then show that writes made before the throw are dropped and the name is restored.
  r.ScoreResult = 7;
  r.GridDetail = List<JudgeGridInfo>::made();
  r.RecResult = List<int64_t>{1};
  r.RedMark = List<MarkInfo>::made();
  r.SubjectName = "changed";
  throw std::runtime_error("cell list broken");
}

// A picture scanned without colour: what a question's judge reads in red there cannot be seen.
// Score cells and hand-written scores read red only in pen mode 0, strokes over blanks always;
// such a question scores 0 at the lowest confidence with the reason in its one mark. Any other
// question, and any question whose cells lie on a picture with colour, is judged as usual.
TEST(ColourlessPicture, QuestionsJudgedByRedMarksThereAreNotJudged) {
  // The same six questions are drawn on both sheets. Questions 1 and 3 share row 0 and so its
  // tick; 2, 4 and 5 use rows 1 and 2, and the choice question has row 3 to itself.
  auto fill = [](Sheet& s) {
    s.question("1", scoreCells(HandJudge, {0, 2, 4, 6}, 6));
    subAxisInfo multi;
    multi.SubCorrectType = HandJudgeMultiGrid;
    multi.subCheckCellsAxis = {cellRow(3, 1), cellRow(2, 2)};
    multi.subCheckCellsScore = {{0, 1, 2}, {0, 3}};
    multi.subScore = 5;
    s.question("2", multi);
    s.question("3", scoreCells(NormalJudge, {0, 3, 4}, 4));
    subAxisInfo strokes = multi;
    strokes.SubCorrectType = NoJudgeMark;
    strokes.subCheckCellsScore = {{2}, {3}};
    s.question("4", strokes);
    subAxisInfo hand = multi;
    hand.SubCorrectType = HandWrite;
    hand.subCheckCellsAxis = {cellRow(2, 1)};
    hand.subScore = 15;
    s.question("5", hand);
    subAxisInfo choice = scoreCells(SingleSelection, {}, 3);
    choice.subGridAxis = cellRow(4, 3);
    choice.subAnswer = {2};
    s.question("6", choice);
    tick(s, 2, 20);
  };
  struct Case {
    const char* name;
    int64_t pen;
    // Pictures without colour, and below it the question numbers that must then stay unjudged.
    std::set<int> noColour;
    std::set<std::string> unjudged;
  } cases[] = {
      {"red pen, the cells' picture without colour", 0, {scoretest::kPicture}, {"1", "2", "3", "4", "5"}},
      {"any pen reads grey ink: only the strokes", 1, {scoretest::kPicture}, {"4"}},
      {"pen mode 2 reads nothing: only the strokes", 2, {scoretest::kPicture}, {"4"}},
      {"another picture without colour", 0, {scoretest::kPicture + 1}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The two sheets differ only in noColour, so the plain one's record is the expected result
    // wherever colour makes no difference.
    Sheet plain(700, 200), grey(700, 200);
    fill(plain);
    fill(grey);
    grey.noColour = k.noColour;
    for (const std::string number : {"1", "2", "3", "4", "5", "6"}) {
      SCOPED_TRACE("question " + number);
      testing::internal::CaptureStdout();
      const SubjectResultInfo want = judge(plain, number, k.pen);
      const SubjectResultInfo got = judge(grey, number, k.pen);
      const std::string log = testing::internal::GetCapturedStdout();
      if (k.unjudged.count(number) == 0) {
        // Comparing the JSON texts covers the whole record, including fields no other check here
        // names.
        EXPECT_EQ(toJson(got), toJson(want));
        continue;
      }
      EXPECT_EQ(got.ScoreResult, 0.0f);
      EXPECT_EQ(got.AIConfidenceLevel, ConfidenceLow);
      EXPECT_TRUE(got.RecResult.empty() && got.SubRecResult.empty() && got.GridDetail.empty());
      // The question's area is still mapped as on the plain sheet; only the judge's own results
      // are withheld.
      EXPECT_EQ(vec(got.SubjectRange), vec(want.SubjectRange));
      ASSERT_EQ(got.RedMark.size(), 1u);
      EXPECT_EQ(got.RedMark[0].RedMarkType, MarkNone);
      EXPECT_NE(got.RedMark[0].Msg, "");
      EXPECT_NE(log.find("题目 " + number + " not judged: picture 1 was scanned without colour"), std::string::npos)
          << log;
    }
    // The sheet counts them, so that it can be shown abnormal.
    ResultInfo result;
    ScanBeforePrintInfo sp;
    grey.constant.RedPenMode = k.pen;
    testing::internal::CaptureStdout();
    // scoreExtract returns how many questions it left unjudged for lack of colour: 5, 1, 1 and 0
    // over the four cases.
    const int64_t unseen = scoreExtract("", QrCodeInfo{}, grey.pages(), 1, 1, result, sp, kKey, grey.layout, grey.para,
                                        grey.constant, grey.context);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(unseen, static_cast<int64_t>(k.unjudged.size()));
  }
}

TEST(FaultContainment, AFaultyJudgeLeavesOnlyTheQuestionFields) {
  Sheet s(700, 120);
  subAxisInfo sub = scoreCells(HandJudge, {0, 1, 2}, 2);
  sub.subType = 5;
  sub.subRange = {0, 20, 30, 200, 90};
  sub.ExtraTag = {0, 300, 40, 16, 10, 13, 8};
  // Fills 301..314 by 41..49, inside the auxiliary box 300..316 by 40..50. That mark is measured
  // apart from the judge, so its result of 1 must survive the fault.
  s.dark(301, 41, 314, 49);
  s.question("4", sub);
  const JudgeStandIns standIns{{HandJudge, faultyJudge}};
  testing::internal::CaptureStdout();
  const SubjectResultInfo r = judge(s, "4", 0, &standIns);
  const std::string log = testing::internal::GetCapturedStdout();

  // Gives the expected area and auxiliary mark. It runs after the capture has ended, so its own
  // output does not enter the line count below.
  const SubjectResultInfo plain = judge(s, "4", 2);  // the same question, its judge measuring nothing
  EXPECT_EQ(r.SubjectName, "4");
  EXPECT_EQ(r.SubjectType, 5);
  EXPECT_EQ(r.JudgeType, HandJudge);
  EXPECT_EQ(vec(r.SubjectRange), vec(plain.SubjectRange));
  EXPECT_FALSE(r.SubjectRange.empty());
  EXPECT_EQ(vec(r.ExtraTag), vec(plain.ExtraTag));
  EXPECT_EQ(r.ExtraTagResult, 1);
  EXPECT_EQ(r.ScoreResult, 0.0f);
  EXPECT_TRUE(r.GridDetail.isNull() && r.RecResult.isNull() && r.RedMark.isNull());
  EXPECT_EQ(toJson(r).find("changed"), std::string::npos);
  // One line names the question and the fault.
  size_t lines = 0;
  for (char ch : log) lines += ch == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 2u) << log;  // the auxiliary mark's line and the fault's
  EXPECT_NE(log.find("题目 4 judge type 0 judge fault: cell list broken\n"), std::string::npos) << log;
}

TEST(FaultContainment, TheSheetStillGetsItsRecord) {
  Sheet s(700, 200);
  s.question("1", scoreCells(HandJudge, {0, 1, 2}, 2));
  subAxisInfo other = scoreCells(NormalJudge, {0, 3, 4}, 4);
  // Row 2 keeps the second question's cells clear of the first one's, so the tick below belongs to
  // question 2 alone.
  other.subGridAxis = cellRow(3, 2);
  s.question("2", other);
  tick(s, 1, 20, 2);
  // Only the judge of this one type is replaced; question 2 goes through the real NormalJudge.
  const JudgeStandIns standIns{{HandJudge, faultyJudge}};
  ResultInfo result;
  ScanBeforePrintInfo sp;
  testing::internal::CaptureStdout();
  scoreExtract("", QrCodeInfo{}, s.pages(), 1, 1, result, sp, kKey, s.layout, s.para, s.constant, s.context, &standIns);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result.SubjectResult.size(), 2u);
  EXPECT_EQ(result.SubjectResult[0].SubjectName, "1");
  EXPECT_EQ(result.SubjectResult[0].ScoreResult, 0.0f);
  EXPECT_TRUE(result.SubjectResult[0].RecResult.isNull());
  EXPECT_EQ(vec(result.SubjectResult[1].RecResult), std::vector<int64_t>{1});
  // The faulted question counts as 0 and the tick in cell 1 of question 2 gives 3, so the total is
  // still formed.
  EXPECT_EQ(result.ScoreAllResult, 3.0f);
  EXPECT_NE(log.find("题目 1 judge type 0 judge fault: cell list broken"), std::string::npos) << log;
}

}  // namespace
