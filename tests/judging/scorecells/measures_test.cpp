// The score-cell measures on cells drawn pixel by pixel: content heights and height limits,
// the stroke analysis, runs of cells and the any-pen count.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "score_sheet.h"

namespace {

using namespace pw;
using scoretest::Sheet;

TEST(ContentHeight, FeaturePointsStrictlyInsideTheShrunkCell) {
  // Cell x 100..140, y 50..80 (layout pixels); inside means 103 < x < 137, 52 < y < 78.
  struct Case {
    const char* name;
    std::vector<std::array<int64_t, 2>> points;  // row order
    std::vector<int64_t> cell;                   // [page, x1, y1, x2, y2]
    double height;
  } cases[] = {
      {"digit of rows 60 to 67", {{110, 60}, {112, 63}, {111, 67}}, {0, 100, 50, 140, 80}, 7},
      {"one row", {{110, 60}, {120, 60}}, {0, 100, 50, 140, 80}, 0},
      {"no point: minus the listed height", {}, {0, 100, 50, 140, 80}, -30},
      {"margin rows and columns do not count",
       {{110, 52}, {103, 60}, {137, 61}, {120, 65}, {110, 78}},
       {0, 100, 50, 140, 80},
       0},
      {"just inside the margins", {{104, 53}, {136, 77}}, {0, 100, 50, 140, 80}, 24},
      {"the walk stops at the first point below the cell", {{110, 60}, {110, 90}, {110, 70}}, {0, 100, 50, 140, 80}, 0},
      {"corners taken as listed, not reordered", {{110, 60}, {112, 70}}, {0, 140, 80, 100, 50}, 30},
      {"a page without start point has no counted point", {{110, 60}}, {0 + 1, 100, 50, 140, 80}, -30},
  };
  for (const Case& k : cases) {
    Sheet s(200, 120);
    for (const auto& p : k.points) s.feature(p[0], p[1]);
    s.sealModel();
    BoundedQueue<double> q(1);
    std::vector<int64_t> cells{7, 7, 7, 7, 7};  // a first cell, not read
    cells.insert(cells.end(), k.cell.begin(), k.cell.end());
    gridContentHeight(q, cells, *s.model, 5);
    auto got = q.tryTake();
    ASSERT_TRUE(got) << k.name;
    EXPECT_EQ(*got, k.height) << k.name;
  }
}

TEST(ContentHeight, HeightLimitFromTheMedian) {
  struct Case {
    std::vector<double> heights;
    int64_t limit;
  } cases[] = {
      {{-20, 8, 9, 10}, 12},  // the upper of the two middle values
      {{13.0}, 16},
      {{40, 13, 2}, 16},
      {{12.9, 1, 20}, 15},
      {{2.9}, 5},
      {{-30, -30, 5}, -27},  // cells without content: negative limits
      {{}, 16},
  };
  for (const Case& k : cases) EXPECT_EQ(heightLimitOf(k.heights), k.limit) << ::testing::PrintToString(k.heights);
}

TEST(ContentHeight, OneTaskPerCellOfTheList) {
  Sheet s(200, 120);
  // Three cells side by side with digits 5, 9 and 7 rows tall: median 7 -> limit 10.
  const int64_t rows[3] = {5, 9, 7};
  for (int64_t y = 55; y <= 70; ++y)
    for (int i = 0; i < 3; ++i)
      if (y < 55 + rows[i]) s.feature(20 + 40 * i + 10, y);
  s.sealModel();
  std::vector<int64_t> cells;
  for (int i = 0; i < 3; ++i) cells.insert(cells.end(), {0, 20 + 40 * i, 50, 20 + 40 * i + 30, 80});
  EXPECT_EQ(cellListHeightLimit(cells, *s.model), 9);  // heights 4, 8, 6: median 6 + 3
  EXPECT_EQ(cellListHeightLimit({}, *s.model), 16);
}

// ---- Stroke analysis ----

// A cell of page pixels x 10..70, y 10..50 on a page without shift.
constexpr int64_t X0 = 10, X1 = 70, Y0 = 10, Y1 = 50;

int64_t detect(const Sheet& s, int64_t limit) {
  return redMarkDetect(s.c.GrayMatrix, s.c.RedMatrix, 0, X0, X1, Y0, Y1, s.width, kRedFloor, limit, kInkThreshold);
}

GridRunResult checkCell(const Sheet& s, int64_t limit) {
  const std::vector<int64_t> cell{0, X0, Y0, X1, Y1};
  return gridCheck(s.cellPages(), 1, kRedFloor, limit, 0, kInkThreshold, cell, {5});
}

TEST(StrokeAnalysis, DrawnCells) {
  struct Case {
    const char* name;
    void (*draw)(Sheet&);
    int64_t limit;
    int64_t measure;  // through gridCheck (the red pre-count first)
  } cases[] = {
      {"10 red pixels: no analysis", [](Sheet& s) { s.red(30, 30, 39, 30); }, 16, 0},
      {"11 red pixels in a stroke 10 wide", [](Sheet& s) { s.red(30, 30, 40, 30); }, 16, 11},
      {"11 red pixels, two apart: neither stroke has more than 10",
       [](Sheet& s) {
         s.red(20, 30, 24, 30);
         s.red(40, 30, 45, 30);
       },
       16, 0},
      {"1 x 12 stroke under limit 16: a narrow line", [](Sheet& s) { s.red(40, 20, 40, 31); }, 16, 0},
      {"1 x 12 stroke under limit 11 stays", [](Sheet& s) { s.red(40, 20, 40, 31); }, 11, 12},
      {"a 4 wide stroke is narrow too", [](Sheet& s) { s.red(30, 25, 34, 28); }, 16, 0},
      {"a 5 wide stroke is not", [](Sheet& s) { s.red(30, 25, 35, 28); }, 16, 24},
      {"30 points along row y0 count as one",
       [](Sheet& s) {
         s.red(20, Y0, 49, Y0);      // 30 on the top line
         s.red(35, Y0 + 1, 35, 25);  // 15 down from it, one on each other top row
       },
       16, 45 - 29},
      {"two strokes of 15",
       [](Sheet& s) {
         s.red(20, 20, 34, 20);
         s.red(20, 40, 34, 40);
       },
       16, 30},
      {"a tick split by a dark digit is one component",
       [](Sheet& s) {
         s.red(25, 30, 32, 30);   // 8
         s.dark(33, 25, 34, 35);  // the printed digit, no red
         s.red(35, 30, 42, 30);   // 8
       },
       16, 16},
      {"without the digit the two halves drop out",
       [](Sheet& s) {
         s.red(25, 30, 32, 30);
         s.red(35, 30, 42, 30);
       },
       16, 0},
      {"a corner pixel lies on a row line and a column line",
       [](Sheet& s) {
         s.red(X0, Y0, X0 + 9, Y0);                 // 10 on row y0, the corner among them
         s.red(X0, Y0 + 1, X0, Y0 + 9);             // 9 more on column x0: 10 with the corner
         s.red(X0 + 1, Y0 + 9, X0 + 4, Y0 + 9);     // a bar over columns x0+1 and x0+2
         s.red(X0 + 5, Y0 + 10, X0 + 24, Y0 + 14);  // 100 inside
       },
       16, 123 - 9 - 9 - 1 - 1},
      {"dark ink alone is no mark", [](Sheet& s) { s.dark(20, 20, 60, 40); }, 16, 0},
      {"a stroke shrunk below the floor by the border", [](Sheet& s) { s.red(20, Y1 - 1, 34, Y1 - 1); }, 16, 0},
      {"last row and column of the rectangle are not scanned",
       [](Sheet& s) {
         s.red(20, Y1, 40, Y1);
         s.red(X1, 20, X1, 45);
       },
       16, 0},
  };
  for (const Case& k : cases) {
    Sheet s(100, 70, 0, 0);
    k.draw(s);
    EXPECT_EQ(checkCell(s, k.limit).maxCount, k.measure) << k.name;
  }
}

TEST(StrokeAnalysis, DarkPixelsAreMoreThanTheThreshold) {
  // A dark 80 column joins nothing; 81 joins the two halves.
  for (uint8_t v : {uint8_t{80}, uint8_t{81}}) {
    Sheet s(100, 70, 0, 0);
    s.red(25, 30, 32, 30);
    s.dark(33, 28, 34, 32, v);
    s.red(35, 30, 42, 30);
    EXPECT_EQ(detect(s, 16), v == 81 ? 16 : 0) << int(v);
  }
}

// ---- Runs ----

// n cells of 30 x 20 page pixels, 40 apart, on a page without shift.
std::vector<int64_t> rowOfCells(int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), {0, 10 + 40 * i, 10, 40 + 40 * i, 30});
  return out;
}
// A red stroke of `len` pixels, one row, inside cell i.
void stroke(Sheet& s, int i, int64_t len) { s.red(14 + 40 * i, 20, 14 + 40 * i + len - 1, 20); }

TEST(Runs, LargestMeasureFirstOfEqualOnesAndEntries) {
  struct Case {
    const char* name;
    int cells;
    std::vector<std::pair<int, int64_t>> strokes;
    std::vector<float> scores;
    size_t first;
    int64_t maxCount, maxIdx;
    std::vector<bool> entry;  // which entries carry a rectangle
  } cases[] = {
      {"largest wins", 4, {{1, 15}, {2, 20}}, {0, 1, 2, 3}, 0, 20, 2, {true, true, true, true}},
      {"ties go to the earlier cell", 4, {{3, 18}, {1, 18}}, {0, 1, 2, 3}, 0, 18, 1, {true, true, true, true}},
      {"all zero", 3, {}, {0, 1, 2}, 0, 0, 0, {true, true, true}},
      {"first index moves along the scores", 2, {{1, 12}}, {9, 9, 4, 5}, 2, 12, 1, {true, true}},
      {"cells past the score list keep empty entries but still measure",
       3,
       {{2, 14}},
       {0, 1},
       0,
       14,
       2,
       {true, true, false}},
      {"no cells", 0, {}, {0, 1}, 0, 0, 0, {}},
  };
  for (const Case& k : cases) {
    Sheet s(200, 50, 0, 0);
    for (const auto& [i, len] : k.strokes) stroke(s, i, len);
    const std::vector<int64_t> cells = rowOfCells(k.cells);
    const GridRunResult r =
        gridCheck(s.cellPages(), static_cast<size_t>(k.cells), kRedFloor, 16, k.first, kInkThreshold, cells, k.scores);
    EXPECT_EQ(r.maxCount, k.maxCount) << k.name;
    EXPECT_EQ(r.maxIdx, k.maxIdx) << k.name;
    ASSERT_EQ(r.grids.size(), k.entry.size()) << k.name;
    for (size_t i = 0; i < k.entry.size(); ++i) {
      EXPECT_EQ(!r.grids[i].GridRange.isNull(), k.entry[i]) << k.name << " cell " << i;
      if (!k.entry[i]) {
        EXPECT_EQ(r.grids[i].Score, 0.0f) << k.name;
        continue;
      }
      EXPECT_EQ(r.grids[i].Score, k.scores[k.first + i]) << k.name;
      // Page pixel (x, y) is source pixel (x + 100, y + 50) of picture 1; corners inclusive.
      const int64_t x = 10 + 40 * static_cast<int64_t>(i);
      EXPECT_EQ(std::vector<int64_t>(r.grids[i].GridRange), (std::vector<int64_t>{1, x + 100, 60, 31, 21})) << k.name;
    }
  }
}

TEST(Runs, CellsOnPagesTheSheetLacksMeasureNothing) {
  Sheet s(200, 50, 0, 0);
  stroke(s, 0, 20);
  std::vector<int64_t> cells = rowOfCells(2);
  cells[0] = 3;  // the first cell on page 3
  stroke(s, 1, 12);
  const GridRunResult r = gridCheck(s.cellPages(), 2, kRedFloor, 16, 0, kInkThreshold, cells, {4, 5});
  EXPECT_EQ(r.maxCount, 12);
  EXPECT_EQ(r.maxIdx, 1);
  EXPECT_TRUE(r.grids[0].GridRange.isNull());
  EXPECT_EQ(r.grids[0].Score, 4.0f);
  EXPECT_FALSE(r.grids[1].GridRange.isNull());
  const GridRunResult a = gridCheckAnyPen(s.cellPages(), 2, 0, kInkThreshold, cells, {4, 5});
  EXPECT_TRUE(a.grids[0].GridRange.isNull());
}

TEST(Runs, CellsAreClippedToThePage) {
  // A cell running past the right edge of a 100-pixel page: the red ink at the start of the
  // next rows is no part of it, though y * width + x of its columns past the edge points there.
  Sheet s(100, 50, 0, 0);
  s.red(0, 21, 29, 23);   // 90 red at the left of rows 21 to 23
  s.dark(0, 21, 29, 23);  // and dark
  const std::vector<int64_t> cell{0, 80, 15, 130, 30};
  EXPECT_EQ(gridCheck(s.cellPages(), 1, kRedFloor, 16, 0, kInkThreshold, cell, {1}).maxCount, 0);
  EXPECT_EQ(gridCheckAnyPen(s.cellPages(), 1, 0, kInkThreshold, cell, {1}).maxCount, 0);
  // Past the bottom and above the top alike.
  const std::vector<int64_t> low{0, 10, 40, 40, 90}, high{0, 10, -30, 40, 5};
  EXPECT_EQ(gridCheckAnyPen(s.cellPages(), 1, 0, kInkThreshold, low, {1}).maxCount, 0);
  EXPECT_EQ(gridCheckAnyPen(s.cellPages(), 1, 0, kInkThreshold, high, {1}).maxCount, 0);
  // The ink inside the page still counts.
  s.red(90, 20, 99, 21);
  EXPECT_EQ(gridCheck(s.cellPages(), 1, kRedFloor, 16, 0, kInkThreshold, cell, {1}).maxCount, 20);
}

TEST(AnyPen, DarkPixelsInsideTheMargins) {
  struct Case {
    const char* name;
    std::array<int64_t, 4> dark;  // page rectangle, inclusive
    int64_t measure;
  } cases[] = {
      // Cell x 10..40, y 10..30: counted x 13..36, y 12..27.
      {"whole cell dark", {10, 10, 40, 30}, 24 * 16},
      {"left three columns and top two rows left out", {10, 10, 12, 30}, 0},
      {"top two rows", {10, 10, 40, 11}, 0},
      {"four columns on the right counting x1", {37, 10, 40, 30}, 0},
      {"three rows at the bottom counting y1", {10, 28, 40, 30}, 0},
      {"first counted column", {13, 10, 13, 30}, 16},
      {"last counted row", {10, 27, 40, 27}, 24},
  };
  for (const Case& k : cases) {
    Sheet s(100, 50, 0, 0);
    s.dark(k.dark[0], k.dark[1], k.dark[2], k.dark[3]);
    const std::vector<int64_t> cell{0, 10, 10, 40, 30};
    EXPECT_EQ(gridCheckAnyPen(s.cellPages(), 1, 0, kInkThreshold, cell, {2}).maxCount, k.measure) << k.name;
  }
}

TEST(AnyPen, PrintedScoreAloneCountsAndTheDensestCellWins) {
  Sheet s(200, 50, 0, 0);
  const std::vector<int64_t> cells = rowOfCells(3);
  for (int i = 0; i < 3; ++i) s.dark(20 + 40 * i, 15, 22 + 40 * i, 21);  // printed digits: 21 each
  s.dark(60, 15, 70, 25);                                                // pencil over cell 1
  const GridRunResult r = gridCheckAnyPen(s.cellPages(), 3, 0, kInkThreshold, cells, {1, 2, 3});
  EXPECT_EQ(r.maxIdx, 1);
  EXPECT_GT(r.maxCount, 21);
  const GridRunResult blank = gridCheckAnyPen(s.cellPages(), 1, 0, kInkThreshold, std::span(cells).subspan(0, 5), {1});
  EXPECT_EQ(blank.maxCount, 21);
}

TEST(ScoreGroups, RecognisedByTheCellAfterAZero) {
  struct Case {
    const char* name;
    std::vector<float> scores;
    size_t cells;
    std::array<int64_t, 2> tens, units, halves;
  } cases[] = {
      {"all three", {0, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 20, 30, 40}, 17, {12, 16}, {2, 11}, {0, 1}},
      {"short units group", {0, 1, 2, 3}, 4, {-1, -1}, {0, 3}, {-1, -1}},
      {"the last occurrence counts", {0, 1, 2, 0, 1, 2}, 6, {-1, -1}, {3, 5}, {-1, -1}},
      {"the last cell starts nothing", {1, 2, 0}, 3, {-1, -1}, {-1, -1}, {-1, -1}},
      {"only cells with a score are looked at", {0, 0.5f, 0}, 5, {-1, -1}, {-1, -1}, {0, 1}},
      {"no score after the zero", {3, 0}, 4, {-1, -1}, {-1, -1}, {-1, -1}},
  };
  for (const Case& k : cases) {
    const ScoreGroups g = findScoreGroups(k.cells, k.scores);
    EXPECT_EQ(g.tens, k.tens) << k.name;
    EXPECT_EQ(g.units, k.units) << k.name;
    EXPECT_EQ(g.halves, k.halves) << k.name;
  }
}

}  // namespace
