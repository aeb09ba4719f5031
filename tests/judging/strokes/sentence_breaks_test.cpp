// Sentence-break strokes (judge type 3) on cells drawn pixel by pixel: the slant table, the
// stroke rule of a cell (point counts, reach, darkness), and the judge's bands, marks and
// guards.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "bands.h"
#include "sentence_breaks.h"
#include "stroke_sheet.h"

namespace {

using namespace pw;
using stroketest::Sheet;

// The table is flat: 7 slants of 51 steps, each step a (dx, dy) pair, so a slant takes 102 numbers
// and begins with step j = -25. For i = 6, j = 25 the index is 612 + 100 = 712, and its dy in 713
// is the last number.
int64_t dxAt(const std::vector<int64_t>& t, int i, int j) { return t[static_cast<size_t>(102 * i + 2 * (j + 25))]; }

TEST(GridGen, SevenSlantsOfFiftyOneSteps) {
  const std::vector<int64_t> t = gridGen();
  ASSERT_EQ(t.size(), 714u);
  // The farthest dx falls as i grows: 25 tan 26 = 12.19 gives 12 for slant 0, 25 tan 14 = 6.23
  // gives 6 for slant 6. It is positive at j = -25, so the lines lean right towards the top of the
  // page.
  const int64_t top[7] = {12, 11, 10, 9, 8, 7, 6};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(dxAt(t, i, -25), top[i]) << i;
    EXPECT_EQ(dxAt(t, i, 25), -top[i]) << i;
    // Even the flattest slant moves only tan 26 = 0.488 columns in one row, which rounds to 0, so
    // the three middle rows stand upright in every slant.
    for (int j : {-1, 0, 1}) EXPECT_EQ(dxAt(t, i, j), 0) << i << " " << j;
    for (int j = -25; j <= 25; ++j) EXPECT_EQ(t[static_cast<size_t>(102 * i + 2 * (j + 25) + 1)], j);
  }
  // Rounded half away from zero: 2 tan 26 = 0.975, 3 tan 14 = 0.748, 2 tan 14 = 0.499.
  EXPECT_EQ(dxAt(t, 0, 2), -1);
  EXPECT_EQ(dxAt(t, 6, -3), 1);
  EXPECT_EQ(dxAt(t, 6, 2), 0);
}

// A cell of page pixels 20..40 by 10..40 (mid row 25) on a bare page.
struct Cell {
  // 100 columns by 60 rows, stored row by row. Steps of up to 25 rows about mid row 25 reach rows
  // 0 to 50, so the whole table fits on the page.
  std::vector<uint8_t> gray = std::vector<uint8_t>(100 * 60, 0);
  const BreakCell box{0, 20, 40, 10, 40, true};
  void put(int64_t x, int64_t y, uint8_t v) { gray[static_cast<size_t>(y * 100 + x)] = v; }
  bool stroke() const { return breakStroke(BreakPage{gray.data(), 100, 60}, box, gridGen(), kInkThreshold); }
};

// The cases lie on either side of each limit. The numbers in brackets are squared distances
// between the two farthest points: 5 columns and 6 rows give 25 + 36 = 61, too short, and one more
// row gives 25 + 49 = 74, enough.
TEST(BreakStroke, PointsReachAndDarkness) {
  const std::vector<int64_t> t = gridGen();
  struct Case {
    const char* name;
    std::vector<std::array<int64_t, 2>> points;  // (x, y) page pixels
    uint8_t dark;
    bool stroke;
  } cases[] = {
      {"15 points along the steepest slant", {}, 200, false},
      {"16 points along it", {}, 200, true},
      {"16 points of darkness 89", {}, 89, false},
      {"16 points of darkness 90", {}, 90, true},
      {"16 points, farthest 8 rows apart (64)",
       {{30, 21},
        {30, 22},
        {31, 22},
        {30, 23},
        {31, 23},
        {30, 24},
        {31, 24},
        {30, 25},
        {31, 25},
        {30, 26},
        {31, 26},
        {30, 27},
        {31, 27},
        {29, 28},
        {30, 28},
        {30, 29}},
       200,
       true},
      {"16 points, farthest 5 columns and 6 rows apart (61)",
       {{31, 25},
        {30, 25},
        {29, 25},
        {30, 26},
        {29, 26},
        {29, 27},
        {28, 27},
        {29, 28},
        {28, 28},
        {28, 29},
        {27, 29},
        {28, 30},
        {27, 30},
        {27, 31},
        {26, 31},
        {28, 31}},
       200,
       false},
      {"the same and one row further (74)",
       {{31, 25},
        {30, 25},
        {29, 25},
        {30, 26},
        {29, 26},
        {29, 27},
        {28, 27},
        {29, 28},
        {28, 28},
        {28, 29},
        {27, 29},
        {28, 30},
        {27, 30},
        {27, 31},
        {26, 31},
        {28, 31},
        {26, 32}},
       200,
       true},
      {"a blot of 30 points in 3 rows: too short", {}, 200, false},
  };
  // The points are filled in by case index, so a case added or moved in the table above needs
  // these numbers changed too. Both lines pass through the cell's middle (30, 25) with one point
  // per row; the first already spans 14 rows, so only its count of 15 keeps it from being a
  // stroke.
  for (int j = -7; j <= 7; ++j) cases[0].points.push_back({30 + dxAt(t, 6, j), 25 + j});
  for (int j = -7; j <= 8; ++j) cases[1].points.push_back({30 + dxAt(t, 6, j), 25 + j});
  cases[2].points = cases[3].points = cases[1].points;
  // The blot lies within one row of the middle, where dx is 0 in every slant, so its 30 dark
  // pixels must not pass on their number alone.
  for (int64_t y = 24; y <= 26; ++y)
    for (int64_t x = 25; x < 35; ++x) cases[7].points.push_back({x, y});
  for (const Case& k : cases) {
    Cell c;
    for (const auto& p : k.points) c.put(p[0], p[1], k.dark);
    EXPECT_EQ(c.stroke(), k.stroke) << k.name;
  }
}

// Cell k: 24 x 30 layout pixels.
std::array<int64_t, 4> cellAt(int k) {
  // Cells start 40 columns apart and are 24 wide: cell 0 covers 20..43, cell 1 covers 60..83.
  // BandsAndAFailingBand inverts this formula to get the cell number, so the two must change
  // together.
  const int64_t x = 20 + 40 * k;
  return {x, 20, x + 23, 49};
}

// A break stroke in cell k: 21 rows along the steepest slant through the cell's middle.
void breakMark(Sheet& s, int k) {
  const std::vector<int64_t> t = gridGen();
  const auto c = cellAt(k);
  const int64_t mid = (c[1] + c[3]) / 2;
  // Ten rows from the middle dx is 10 tan 14 = 2.49, rounded to 2, so in cell 0 the stroke takes
  // columns 28..32 and rows 24..44, inside the cell on all sides.
  for (int j = -10; j <= 10; ++j) s.ink(c[0] + 10 + dxAt(t, 6, j), mid + j);
}

subAxisInfo typeThree(size_t n, std::vector<int64_t> scores, std::vector<std::string> chars = {}) {
  subAxisInfo sub;
  sub.SubCorrectType = WenYanWen;
  for (size_t k = 0; k < n; ++k) {
    const auto c = cellAt(static_cast<int>(k));
    sub.subGridAxis.insert(sub.subGridAxis.end(), {0, c[0], c[1], c[2], c[3]});
  }
  sub.subAnswer = std::move(scores);
  sub.subInfo = std::move(chars);
  return sub;
}

TEST(WenYanWenJudgeCase, MarksScoresAndRectangles) {
  for (int bands : {1, 2, 8}) {
    Sheet s(400, 100);
    s.context->multiCaseNum.set(bands);
    for (int k : {0, 1, 3}) breakMark(s, k);
    s.inkRect(cellAt(2)[0] + 5, 30, cellAt(2)[0] + 15, 33);  // a printed blot, no stroke
    s.question("2", typeThree(4, {0, -1, 2, 1}, {"学", "而", "时", "习"}));
    const SubjectResultInfo r = s.judge("2");
    EXPECT_EQ(r.ScoreResult, 0.0f) << bands;
    EXPECT_EQ(std::vector<int64_t>(r.RecResult), (std::vector<int64_t>{0, 1, 3})) << bands;
    ASSERT_EQ(r.GridDetail.size(), 4u) << bands;
    const float scores[4] = {0, -1, 2, 1};
    for (int k = 0; k < 4; ++k) {
      const auto c = cellAt(k);
      std::vector<int64_t> want = stroketest::judged(c[0], c[1], c[2], c[3], s);
      want.push_back(want[4]);
      EXPECT_EQ(std::vector<int64_t>(r.GridDetail[k].GridRange), want) << bands << " " << k;
      EXPECT_EQ(r.GridDetail[k].Score, scores[k]);
    }
    ASSERT_EQ(r.RedMark.size(), 3u) << bands;
    // The sign of the score picks the mark: 0 and 1 count as right, -1 as wrong. Only recognised
    // cells get a mark, so mark 2 belongs to cell 3, and cells[] maps one to the other.
    const int64_t types[3] = {MarkRight, MarkWrong, MarkRight};
    const int cells[3] = {0, 1, 3};
    for (int m = 0; m < 3; ++m) {
      const std::vector<int64_t> g = r.GridDetail[cells[m]].GridRange;
      EXPECT_EQ(r.RedMark[m].RedMarkType, types[m]);
      EXPECT_EQ(r.RedMark[m].PageName, 1);
      // The mark sits at the rectangle's middle, rounded down: for 24 by 30 pixels, 11 columns and
      // 14 rows from its corner.
      EXPECT_EQ(std::vector<int64_t>(r.RedMark[m].XYPosition),
                (std::vector<int64_t>{g[1] + (g[3] - 1) / 2, g[2] + (g[4] - 1) / 2}));
    }
  }
}

TEST(WenYanWenJudgeCase, NothingMarkedAndNoCells) {
  Sheet s(400, 100);
  s.question("2", typeThree(3, {1, 1, 1}));
  SubjectResultInfo r = s.judge("2");
  EXPECT_EQ(r.GridDetail.size(), 3u);
  EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull());
  EXPECT_TRUE(r.RedMark.empty() && !r.RedMark.isNull());

  s.question("3", typeThree(0, {}));
  std::atomic<int> calls{0};
  // This detector replaces the pixel rule and accepts any cell, so a call would show both in the
  // count and in RecResult.
  const BreakDetector count = [&](const BreakCell&) { return ++calls > 0; };
  static const std::string answer;
  const SheetPages pages = s.pages();
  const QuestionInputs q{
      answer, "3",  stroketest::kKey, kInkThreshold, pages,     s.layout.SubAxisDB.at("3"), *s.model, s.layout,
      1.0f,   1.0f, s.para,           s.constant,    *s.context};
  // A fresh result, so that question 2's lists cannot pass for question 3's.
  r = SubjectResultInfo{};
  sentenceBreakJudge(q, r, &count);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(r.GridDetail.empty() && !r.GridDetail.isNull());
  EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull());
  EXPECT_TRUE(r.RedMark.empty() && !r.RedMark.isNull());
}

TEST(WenYanWenJudgeCase, BandsAndAFailingBand) {
  // An exception in the detector ends its own band but does not leave the judge: cells already
  // marked in that band stay, the rest of it is dropped, and the other bands finish.
  struct Case {
    int bands;
    size_t cells;
    int64_t throwsAt;
    std::vector<int64_t> rec;
  } cases[] = {
      // Bounds 0, 2, 5, 7, 10: the fault in cell 3 leaves cells 3 and 4 of its band unmarked.
      {4, 10, 3, {0, 1, 2, 5, 6, 7, 8, 9}},
      // Bounds 0, 2, 5, 7, 10 again: cell 5 opens the third band.
      {4, 10, 5, {0, 1, 2, 3, 4, 7, 8, 9}},
      // Fewer cells than bands: one cell each.
      {8, 3, 1, {0, 2}},
      {1, 3, 0, {}},
  };
  for (const Case& k : cases) {
    Sheet s(600, 100);
    s.context->multiCaseNum.set(k.bands);
    s.question("2", typeThree(k.cells, std::vector<int64_t>(k.cells, 1)));
    // Goes back from page to layout columns and on to the cell number: cell 3 starts at layout
    // column 140, and (140 - 20) / 40 = 3. The other cells pass, so the gaps in rec are what the
    // fault cost.
    const BreakDetector detect = [&](const BreakCell& c) {
      if ((c.L + s.dx - 20) / 40 == k.throwsAt) throw std::runtime_error("drawn fault");
      return true;
    };
    static const std::string answer;
    const SheetPages pages = s.pages();
    const QuestionInputs q{
        answer, "2",  stroketest::kKey, kInkThreshold, pages,     s.layout.SubAxisDB.at("2"), *s.model, s.layout,
        1.0f,   1.0f, s.para,           s.constant,    *s.context};
    SubjectResultInfo r;
    sentenceBreakJudge(q, r, &detect);
    EXPECT_EQ(std::vector<int64_t>(r.RecResult), k.rec) << k.bands << " bands, fault at " << k.throwsAt;
    EXPECT_EQ(r.GridDetail.size(), k.cells);
  }
}

TEST(WenYanWenJudgeCase, GuardedLayouts) {
  Sheet s(200, 100);
  breakMark(s, 0);
  // One sound cell without a score, then four odd ones. GridDetail must stay in step with the
  // cells, so a cell that cannot be judged still takes its place there.
  subAxisInfo sub = typeThree(1, {}, {});
  sub.subGridAxis.insert(sub.subGridAxis.end(), {0, -30, -10, 10, 60});   // past the page's top left
  sub.subGridAxis.insert(sub.subGridAxis.end(), {0, 190, 80, 260, 140});  // past its bottom right
  sub.subGridAxis.insert(sub.subGridAxis.end(), {0, 100, 20, 80, 49});    // R < L
  sub.subGridAxis.insert(sub.subGridAxis.end(), {3, 20, 20, 43, 49});     // a page the sheet lacks
  s.question("2", sub);
  const SubjectResultInfo r = s.judge("2");
  EXPECT_EQ(std::vector<int64_t>(r.RecResult), (std::vector<int64_t>{0}));
  ASSERT_EQ(r.GridDetail.size(), 5u);
  EXPECT_EQ(r.GridDetail[0].Score, 0.0f);  // no score given
  EXPECT_EQ(r.GridDetail[3].GridRange.size(), 6u);
  // A page the sheet lacks gives no source rectangle, so the range is null although the entry
  // remains.
  EXPECT_TRUE(r.GridDetail[4].GridRange.isNull());
  ASSERT_EQ(r.RedMark.size(), 1u);
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkRight);
}

}  // namespace
