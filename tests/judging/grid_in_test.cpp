/*
 * Checks how a four-column number grid is read from filled cells, turned into a value and scored.
 * A test lists (column, label) entries, gridSheet inks those cells, gridQuestion supplies the
 * matching layout and labels, and judge hands both to satMathCase. Two tests go below that path:
 * one calls pointSpritScoreJudge with ready digit lists, the other runs detectFilling on single
 * columns. Cells have one running index, 0 to 44, down the columns from left to right, and
 * kColumnStart, gridLabels and gridCell must agree on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "choice_judges.h"
#include "choice_sheet.h"

using namespace pw;
using choicetest::Fill;

namespace {

// Four columns of 10, 12, 12 and 11 cells of 20 x 12 layout pixels; column c at x 20 + 30c,
// row r at y 20 + 16r. Labels: column 0 ". / 1..8", columns 1 and 2 "/ . 0..9", column 3
// ". 0..9".
constexpr size_t kColumnStart[5] = {0, 10, 22, 34, 45};

// The order must follow kColumnStart, because labels[k] is taken as the label of cell k: 2 + 8
// entries for column 0, then 12, 12 and 11, giving 45. Moving the "/" or "." of a column would
// shift the digits that follow.
std::vector<std::string> gridLabels() {
  std::vector<std::string> labels{".", "/"};
  for (char d = '1'; d <= '8'; ++d) labels.push_back(std::string(1, d));
  for (int col = 1; col <= 2; ++col) {
    labels.push_back("/");
    labels.push_back(".");
    for (char d = '0'; d <= '9'; ++d) labels.push_back(std::string(1, d));
  }
  labels.push_back(".");
  for (char d = '0'; d <= '9'; ++d) labels.push_back(std::string(1, d));
  return labels;
}

// Turns a running cell index into its inclusive rectangle {left, top, right, bottom}. Index 25
// lies in column 2, which starts at 22, so its row is 3 and the result is {80, 68, 99, 79}. The
// search stops at column 3, so an index of 45 or more would simply continue below that column;
// gridQuestion wraps its index first.
std::array<int64_t, 4> gridCell(size_t k) {
  size_t col = 0;
  while (col < 3 && k >= kColumnStart[col + 1]) ++col;
  const int64_t row = static_cast<int64_t>(k - kColumnStart[col]);
  const int64_t x = 20 + 30 * static_cast<int64_t>(col), y = 20 + 16 * row;
  return {x, y, x + 19, y + 11};
}

// The search stays inside one column because labels repeat across columns: "5" is cell 6 in column
// 0 but cell 17 in column 1. An unknown label records a failure without stopping the test, and the
// returned 0 merely keeps later indexing in range.
size_t cellOf(int col, const std::string& label) {
  const auto labels = gridLabels();
  for (size_t k = kColumnStart[col]; k < kColumnStart[col + 1]; ++k)
    if (labels[k] == label) return k;
  ADD_FAILURE() << "no label " << label << " in column " << col;
  return 0;
}

// Builds five numbers per cell, a leading 0 and then the rectangle. Cells from 45 on repeat the
// grid 200 pixels lower, which clears the lowest regular cell, whose bottom is 207. The label list
// keeps its 45 entries whatever the cell count, so cells 45 and 46 have no label.
subAxisInfo gridQuestion(size_t cells = 45) {
  subAxisInfo sub;
  for (size_t k = 0; k < cells; ++k) {
    const auto c = gridCell(k % 45);
    sub.subGridAxis.insert(sub.subGridAxis.end(),
                           {0, c[0], c[1] + (k >= 45 ? 200 : 0), c[2], c[3] + (k >= 45 ? 200 : 0)});
  }
  sub.subInfo = gridLabels();
  sub.subScore = 5;
  return sub;  // window 0 x 0: the default 13 x 8
}

struct Entry {
  int col;
  const char* label;
  Fill fill = Fill::Full;
};

choicetest::Sheet gridSheet(const std::vector<Entry>& entries) {
  choicetest::Sheet sheet(160, 450);
  for (const auto& e : entries) sheet.mark(gridCell(cellOf(e.col, e.label)), e.fill);
  return sheet;
}

// The question is taken by value, so setting mode and answers never leaks into the caller's
// layout. The default argument builds a fresh 45-cell grid on each call.
SubjectResultInfo judge(const std::vector<Entry>& entries, int64_t mode, std::vector<double> answer,
                        subAxisInfo sub = gridQuestion()) {
  auto sheet = gridSheet(entries);
  sub.satMathMode = mode;
  sub.subSatAnswer = std::move(answer);
  SubjectResultInfo r;
  satMathCase(sheet.context(), sub, r);
  return r;
}

std::string describe(const std::vector<Entry>& entries) {
  std::string s;
  for (const auto& e : entries) s += std::to_string(e.col) + ":" + e.label + " ";
  return s;
}

}  // namespace

// The point and bar arguments are indexes into the digit list, with -2 for a sign that is absent.
// {1, 2, B, 4} with the bar at 2 is 12 / 4 = 3, and {P, 5, B, 2} is 0.5 / 2 = 0.25. An empty
// numerator gives 0, while a zero or empty denominator gives -1. In the last row the denominator
// is 1 * 100 - 1 * 10 + 5 = 95.
TEST(GridIn, PointSpritScoreJudge) {
  constexpr int64_t P = kGridPoint, B = kGridBar;
  struct Case {
    std::vector<int64_t> v;
    int64_t point, bar;
    double value;
  } cases[] = {
      {{1, 2, 3}, -2, -2, 123},
      {{1, 2, 3, 4}, -2, -2, 1234},
      {{1, P, 2, 5}, 1, -2, 1.25},
      {{P, 5, 2, 5}, 0, -2, 0.525},
      {{1, B, 2}, -2, 1, 0.5},
      {{1, 2, B, 4}, -2, 2, 3},
      {{B, 1, 2}, -2, 0, 0},   // empty numerator
      {{1, B, 0}, -2, 1, -1},  // denominator 0
      {{P, 5, B, 2}, 0, 2, 0.25},
      {{P, 2, 5, B}, 0, 3, -1},  // empty denominator
      // A bar first and a point later: the point counts as the digit -1.
      {{B, 1, P, 5}, 2, 0, -19.0 / 95.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(pointSpritScoreJudge(c.v, c.point, c.bar), c.value) << testing::PrintToString(c.v);
}

// The rows fix where a number may stand: without gaps, and either starting in column 0 or ending
// in column 3. Hence 1, 2, 3 in columns 1 to 3 is 123, but 1, 2 in columns 1 and 2 is refused. The
// fraction 1/0 is also tried against the answer -1, so the error value of pointSpritScoreJudge
// can't pass as a match. In the last row 1 does lie between 0 and 9, so the unknown mode alone
// makes it wrong.
TEST(GridIn, ReadingAndComparison) {
  struct Case {
    std::vector<Entry> entries;
    int64_t mode;
    // For SatAnyEqual this is a list of accepted values, one match being enough; for the bound
    // modes it is the lower and then the upper bound.
    std::vector<double> answer;
    bool right;
  } cases[] = {
      {{{0, "1"}, {1, "/"}, {2, "2"}}, SatAnyEqual, {0.5}, true},
      {{{0, "."}, {1, "5"}}, SatAnyEqual, {0.5}, true},
      {{{0, "5"}, {1, "."}}, SatAnyEqual, {5}, true},
      {{{0, "5"}, {1, "."}}, SatAnyEqual, {0.5}, false},
      {{{0, "1"}, {1, "2"}}, SatAnyEqual, {12}, true},
      {{{0, "7"}}, SatAnyEqual, {3, 7}, true},
      // 2/3 is cut to 0.666 and, its fourth decimal being 6, rounded up to 0.667.
      {{{0, "2"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {0.666}, true},
      {{{0, "2"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {0.667}, true},
      {{{0, "2"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {0.67}, false},
      // .666 is exactly 0.666: no second candidate, and not 0.665 either.
      {{{0, "."}, {1, "6"}, {2, "6"}, {3, "6"}}, SatAnyEqual, {0.666}, true},
      {{{0, "."}, {1, "6"}, {2, "6"}, {3, "6"}}, SatAnyEqual, {0.667}, false},
      {{{0, "."}, {1, "6"}, {2, "6"}, {3, "6"}}, SatAnyEqual, {0.665}, false},
      {{{0, "."}, {1, "0"}, {2, "2"}, {3, "9"}}, SatAnyEqual, {0.029}, true},
      {{{0, "."}, {1, "0"}, {2, "2"}, {3, "9"}}, SatAnyEqual, {0.028}, false},
      {{{0, "1"}, {1, "."}, {2, "1"}, {3, "3"}}, SatAnyEqual, {1.13}, true},
      {{{0, "1"}, {1, "."}, {2, "1"}, {3, "3"}}, SatAnyEqual, {1.12}, false},
      // 5/3 = 1.666...: 1.66 and 1.67 at the grid's two decimals above 1.
      {{{0, "5"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {1.66}, true},
      {{{0, "5"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {1.67}, true},
      {{{0, "5"}, {1, "/"}, {2, "3"}}, SatAnyEqual, {1.667}, false},
      {{{0, "/"}, {1, "1"}, {2, "2"}}, SatAnyEqual, {0}, true},
      {{{0, "."}, {1, "5"}, {2, "/"}, {3, "2"}}, SatAnyEqual, {0.25}, true},
      {{{0, "1"}, {1, "."}, {2, "2"}, {3, "5"}}, SatAnyEqual, {1.25}, true},
      {{{1, "1"}, {2, "2"}, {3, "3"}}, SatAnyEqual, {123}, true},  // ends at column 3
      // Entries that are no number, or not where a number may stand.
      {{{1, "1"}, {2, "2"}}, SatAnyEqual, {12}, false},
      {{{0, "1"}, {2, "2"}}, SatAnyEqual, {12}, false},
      {{{0, "1"}, {2, "2"}}, SatAnyEqual, {1}, false},
      {{{0, "1"}, {1, "/"}, {2, "0"}}, SatAnyEqual, {0}, false},
      {{{0, "1"}, {1, "/"}, {2, "0"}}, SatAnyEqual, {-1}, false},
      {{{0, "."}}, SatAnyEqual, {0}, false},
      {{{0, "/"}}, SatAnyEqual, {0}, false},
      {{{0, "."}, {1, "."}}, SatAnyEqual, {0}, false},
      {{{0, "1"}, {1, "/"}}, SatAnyEqual, {1}, false},
      {{{0, "1"}, {1, "/"}, {2, "."}, {3, "2"}}, SatAnyEqual, {0.5}, false},
      {{{0, "1"}, {1, "."}, {2, "/"}, {3, "5"}}, SatAnyEqual, {0.2}, false},  // would read 1/5
      {{{0, "1"}, {1, "/"}, {2, "/"}, {3, "2"}}, SatAnyEqual, {0.5}, false},
      {{{0, "/"}, {1, "1"}, {2, "."}, {3, "5"}}, SatAnyEqual, {0}, false},  // -19/95
      // The bound modes with [0.5, 1.5].
      {{{0, "1"}, {1, "."}, {2, "5"}}, SatOpenClosed, {0.5, 1.5}, true},
      {{{0, "."}, {1, "5"}}, SatOpenClosed, {0.5, 1.5}, false},
      {{{0, "1"}, {1, "."}, {2, "5"}}, SatOpen, {0.5, 1.5}, false},
      {{{0, "."}, {1, "5"}}, SatOpen, {0.5, 1.5}, false},
      {{{0, "1"}}, SatOpen, {0.5, 1.5}, true},
      {{{0, "1"}, {1, "."}, {2, "5"}}, SatClosedOpen, {0.5, 1.5}, false},
      {{{0, "."}, {1, "5"}}, SatClosedOpen, {0.5, 1.5}, true},
      {{{0, "1"}, {1, "."}, {2, "5"}}, SatClosed, {0.5, 1.5}, true},
      {{{0, "."}, {1, "5"}}, SatClosed, {0.5, 1.5}, true},
      {{{0, "2"}}, SatClosed, {0.5, 1.5}, false},
      // 2/3 rounds up into a bound it does not reach when cut.
      {{{0, "2"}, {1, "/"}, {2, "3"}}, SatClosed, {0.667, 0.7}, true},
      // An answer the layout could not read, and an unknown mode.
      {{{0, "1"}}, SatClosed, {-1}, false},
      {{{0, "1"}}, 5, {0, 9}, false},
  };
  for (const auto& c : cases) {
    // Columns, labels, mode and answers together identify the row in a failure message, as the
    // table has no names.
    const std::string name =
        describe(c.entries) + "mode " + std::to_string(c.mode) + " answer " + testing::PrintToString(c.answer);
    const SubjectResultInfo r = judge(c.entries, c.mode, c.answer);
    EXPECT_EQ(r.ScoreResult, c.right ? 5.0f : 0.0f) << name;
    EXPECT_EQ(r.FullMarks, 5) << name;
    // Asserted rather than expected because the next line indexes the list. A failure here leaves
    // the whole test, so later rows don't run.
    ASSERT_EQ(r.RedMark.size(), 1u) << name;
    EXPECT_EQ(r.RedMark[0].RedMarkType, c.right ? MarkRight : MarkWrong) << name;
    // Filled cells are reported even when the entry is wrong or is no number. Entry order can
    // serve as the expected order because the rows list their columns from left to right with one
    // cell per column.
    std::vector<int64_t> chosen;
    for (const auto& e : c.entries) chosen.push_back(static_cast<int64_t>(cellOf(e.col, e.label)));
    EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()), chosen) << name;
  }
}

// The accepted answer is 0 on purpose: a blank grid must not be read as the number 0 and earn the
// score.
TEST(GridIn, NothingFilledCrossesCellZero) {
  const SubjectResultInfo r = judge({}, SatAnyEqual, {0});
  EXPECT_EQ(r.ScoreResult, 0);
  EXPECT_TRUE(r.RecResult.empty());
  // The list must exist though it is empty, so a blank grid differs from a result whose list was
  // never made.
  EXPECT_FALSE(r.RecResult.isNull());
  ASSERT_EQ(r.GridDetail.size(), 45u);
  for (size_t k = 0; k < 45; ++k) {
    const auto want = choicetest::judged(gridCell(k));
    EXPECT_EQ(std::vector<int64_t>(r.GridDetail[k].GridRange.begin(), r.GridDetail[k].GridRange.end()),
              std::vector<int64_t>(want.begin(), want.end()))
        << k;
    EXPECT_EQ(r.GridDetail[k].Score, 0);
  }
  // With no filled cell to point at, the wrong mark falls back to the centre of the first cell of
  // column 0.
  const auto at = choicetest::centre(choicetest::judged(gridCell(0)));
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkWrong);
  EXPECT_EQ(r.RedMark[0].PageName, choicetest::kPicture);
  EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition.begin(), r.RedMark[0].XYPosition.end()),
            (std::vector<int64_t>{at[0], at[1]}));
}

// Separates two choices made by fill strength: which cell gives a column its digit, and which
// column carries the mark. In the second row the partly filled 2 is still read, giving 27,
// although the mark moves to the stronger 7. In the last row the thin 7 is dropped, leaving 2,
// which doesn't match 27.
TEST(GridIn, StrongestCellAndColumnPlaceTheMark) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<size_t> chosen;
    size_t markCell;
    bool right;  // against the answer 27
  } cases[] = {
      {"the stronger cell of a column gives its digit",
       {{0, "2"}, {1, "3", Fill::Partial}, {1, "7"}},
       {cellOf(0, "2"), cellOf(1, "7")},
       cellOf(0, "2"),
       true},
      {"the mark on the most strongly filled column",
       {{0, "2", Fill::Partial}, {1, "7"}},
       {cellOf(0, "2"), cellOf(1, "7")},
       cellOf(1, "7"),
       true},
      {"equal columns: the first one", {{0, "2"}, {1, "7"}}, {cellOf(0, "2"), cellOf(1, "7")}, cellOf(0, "2"), true},
      {"a thin stroke fills no column", {{0, "2"}, {1, "7", Fill::Thin}}, {cellOf(0, "2")}, cellOf(0, "2"), false},
  };
  for (const auto& c : cases) {
    const SubjectResultInfo r = judge(c.entries, SatAnyEqual, {27});
    EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()),
              std::vector<int64_t>(c.chosen.begin(), c.chosen.end()))
        << c.name;
    EXPECT_EQ(r.ScoreResult, c.right ? 5.0f : 0.0f) << c.name;
    const auto at = choicetest::centre(choicetest::judged(gridCell(c.markCell)));
    ASSERT_EQ(r.RedMark.size(), 1u);
    EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition.begin(), r.RedMark[0].XYPosition.end()),
              (std::vector<int64_t>{at[0], at[1]}))
        << c.name;
  }
}

// Calls the column reader directly with the half-open cell range 10 to 22, which is column 1. The
// partly filled "/" comes first, so a reader that stopped at the first filled cell would return
// the bar instead of 9.
TEST(GridIn, DetectFillingReadsOneColumn) {
  auto sheet = gridSheet({{1, "/", Fill::Partial}, {1, "9"}});
  subAxisInfo sub = gridQuestion();
  SubjectResultInfo r;
  r.GridDetail = List<JudgeGridInfo>::made();
  // One entry per cell of the whole grid is needed beforehand, since a column's measurements go to
  // the running cell index and not to its row.
  r.GridDetail.resize(45);
  r.RecResult = List<int64_t>::made();
  const FillingColumn col = detectFilling(sheet.context(), sub, 10, 22, r);
  EXPECT_EQ(col.value, 9);
  EXPECT_EQ(col.bestFill, 104);  // the whole 13 x 8 default window
  const auto rect = choicetest::judged(gridCell(cellOf(1, "9")));
  // The two rectangles order their numbers differently: judged gives left, top, width, height
  // after its first number, while markRect gives left, right, top, bottom with inclusive ends.
  EXPECT_EQ(col.markRect,
            (std::array<int64_t, 5>{rect[0], rect[1], rect[1] + rect[3] - 1, rect[2], rect[2] + rect[4] - 1}));
  EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()),
            std::vector<int64_t>{static_cast<int64_t>(cellOf(1, "9"))});
  // Cells of the other columns must stay untouched, so that four calls can fill one shared list.
  for (size_t k = 0; k < 45; ++k) EXPECT_EQ(r.GridDetail[k].GridRange.isNull(), k < 10 || k >= 22) << k;

  // The bar alone, and an empty column.
  auto barSheet = gridSheet({{2, "/"}});
  SubjectResultInfo r2;
  r2.GridDetail = List<JudgeGridInfo>::made();
  r2.GridDetail.resize(45);
  EXPECT_EQ(detectFilling(barSheet.context(), sub, 22, 34, r2).value, kGridBar);
  const FillingColumn empty = detectFilling(barSheet.context(), sub, 34, 45, r2);
  EXPECT_EQ(empty.value, kGridEmpty);
  EXPECT_EQ(empty.bestFill, 0);
  // An empty column still supplies a rectangle, that of its first cell, which is what a mark on a
  // blank grid relies on.
  const auto first = choicetest::judged(gridCell(34));
  EXPECT_EQ(empty.markRect[1], first[1]);
  EXPECT_EQ(empty.markRect[3], first[2]);
}

// Covers layouts whose cell or label count differs from 45. The detail list follows the cell
// count, 47 or 12, while reading keeps to the cells that the four columns have.
TEST(GridIn, CellsBeyondTheGridAndMissingLabels) {
  // Two cells past the first 45 are not measured: their entries stay empty.
  subAxisInfo extra = gridQuestion(47);
  const SubjectResultInfo r = judge({{0, "4"}}, SatAnyEqual, {4}, extra);
  EXPECT_EQ(r.ScoreResult, 5);
  ASSERT_EQ(r.GridDetail.size(), 47u);
  EXPECT_FALSE(r.GridDetail[44].GridRange.isNull());
  EXPECT_TRUE(r.GridDetail[45].GridRange.isNull());
  EXPECT_TRUE(r.GridDetail[46].GridRange.isNull());

  // Fewer cells than the grid: the columns hold what there is.
  subAxisInfo few = gridQuestion(12);
  const SubjectResultInfo r2 = judge({{0, "3"}}, SatAnyEqual, {3}, few);
  EXPECT_EQ(r2.ScoreResult, 5);
  EXPECT_EQ(r2.GridDetail.size(), 12u);

  // A filled cell without a label cannot be read.
  subAxisInfo unlabelled = gridQuestion();
  // Twenty labels cover cells 0 to 19. The 1 (cell 2) and the bar (cell 10) keep theirs, but the 2
  // of column 2 is cell 26 and has none, so 1/2 can't be formed. The three cells are nevertheless
  // reported as filled.
  unlabelled.subInfo.resize(20);
  const SubjectResultInfo r3 = judge({{0, "1"}, {1, "/"}, {2, "2"}}, SatAnyEqual, {0.5}, unlabelled);
  EXPECT_EQ(r3.ScoreResult, 0);
  EXPECT_EQ(r3.RecResult.size(), 3u);

  // No cells at all: nothing to draw on.
  subAxisInfo none = gridQuestion(0);
  const SubjectResultInfo r4 = judge({}, SatAnyEqual, {0}, none);
  EXPECT_EQ(r4.ScoreResult, 0);
  ASSERT_EQ(r4.RedMark.size(), 1u);
  EXPECT_EQ(r4.RedMark[0].RedMarkType, MarkNone);
  EXPECT_TRUE(r4.RedMark[0].XYPosition.empty());
}
