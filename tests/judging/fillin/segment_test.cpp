// Segmentation of box rows on drawn 200-dpi pages: every box's picture holds its own blob and
// none of the printed grid, whatever the page shift, resize steps, box shape or page edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "box_rows.h"
#include "hanzi_segment.h"
#include "hanzi_segment_detail.h"

namespace pw::fillin {
namespace {

std::vector<int64_t> layoutRow(int page, int64_t x, int64_t y, int64_t n, int64_t w, int64_t h) {
  std::vector<int64_t> boxes;
  for (int64_t k = 0; k < n; ++k) boxes.insert(boxes.end(), {page, x + k * w, y, w, h});
  return boxes;
}

// Picture k holds exactly blob k (ink count) and no rule left over (no run longer than a blob).
void expectBlobs(const HanziCut& cut, int64_t first, int64_t n, int64_t firstBlob, int64_t cell) {
  ASSERT_GE(static_cast<int64_t>(cut.pictures.size()), first + n);
  for (int64_t k = 0; k < n; ++k) {
    const auto& pic = cut.pictures.at(first + k);
    const auto [w, h] = cut.sizes.at(first + k);
    ASSERT_EQ(static_cast<int64_t>(pic.size()), w * h);
    const int64_t side = 8 + 4 * (firstBlob + k);
    EXPECT_EQ(inkCount(pic), side * side) << "picture " << first + k;
    EXPECT_LE(longestRun(pic, w, h), side) << "picture " << first + k;
    EXPECT_NEAR(static_cast<double>(w), static_cast<double>(cell), 3.0);
  }
}

struct RowCase {
  const char* name;
  int64_t n, cell, gridDx, gridDy, slant;
};

TEST(FindHanzi, DrawnRowsGiveEachBoxItsOwnBlobAndNoGrid) {
  const RowCase cases[] = {
      {"ten 120-px boxes in place", 10, 120, 0, 0, 0},
      {"grid 3 right, 2 up", 10, 120, 3, -2, 0},
      {"grid 4 left, 5 down, slanted", 10, 120, -4, 5, 3},
      {"four 80-px boxes 6 right, 7 down", 4, 80, 6, 7, -2},
      {"single box", 1, 100, 2, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawnPage page = blankPage(1800, 1000);
    const int64_t gx = 300 + c.gridDx, gy = 400 + c.gridDy;
    drawBoxRow(page, gx, gy, c.n, c.cell, 2, c.slant);
    for (int64_t k = 0; k < c.n; ++k) drawBlob(page, gx + k * c.cell, gy, c.cell, k, k == 1);
    Sheet sheet;
    // Layout start (100, 100) matched at (90, 95) on the page: layout x + 10, y + 5.
    sheet.addPage(0, page, {90, 95}, {100, 100});
    const auto cut = findHanzi("1", sheet.pages(), layoutRow(0, 310, 405, c.n, c.cell, c.cell));
    ASSERT_EQ(static_cast<int64_t>(cut.pictures.size()), c.n);
    expectBlobs(cut, 0, c.n, 0, c.cell);
    for (int64_t k = 0; k < c.n; ++k) {
      // Masks are cut with the pictures: only box 1's blob is red.
      EXPECT_EQ(inkCount(cut.masks.at(k)), k == 1 ? 12 * 12 : 0) << "mask " << k;
      EXPECT_EQ(cut.sizes.at(k), cut.sizes.at(0));
    }
  }
}

TEST(FindHanzi, RowsGroupByPageInOrderOfFirstOccurrence) {
  DrawnPage p0 = blankPage(1200, 800), p1 = blankPage(1200, 800);
  drawBoxRow(p0, 300, 300, 3, 100);
  for (int64_t k = 0; k < 3; ++k) drawBlob(p0, 300 + 100 * k, 300, 100, k);
  drawBoxRow(p1, 500, 200, 1, 100);
  drawBlob(p1, 500, 200, 100, 5);
  Sheet sheet;
  sheet.addPage(0, p0);
  sheet.addPage(1, p1);
  std::vector<int64_t> boxes = {0, 300, 300, 100, 100, 0, 400, 300, 100, 100,  //
                                1, 500, 200, 100, 100, 0, 500, 300, 100, 100,  //
                                0, 1,   2};                                    // a trailing part box is no box
  const auto cut = findHanzi("2", sheet.pages(), boxes);
  ASSERT_EQ(cut.pictures.size(), 4u);
  expectBlobs(cut, 0, 3, 0, 100);
  expectBlobs(cut, 3, 1, 5, 100);
}

TEST(FindHanzi, ResizeStepsScaleTheLayout) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 2>> ratios;
    int64_t layoutScaleDiv;  // layout coordinates = page coordinates / this
  } cases[] = {
      {"no resize step", {}, 1},
      {"x ratios 2 and 0.5 cancel", {{2.0f, 1.0f}, {0.5f, 1.0f}}, 1},
      {"page at twice the layout", {{0.5f, 0.5f}}, 2},
      {"page at twice, in two steps", {{0.5f, 1.0f}, {1.0f, 0.5f}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawnPage page = blankPage(1600, 900);
    drawBoxRow(page, 400, 300, 6, 120);
    for (int64_t k = 0; k < 6; ++k) drawBlob(page, 400 + 120 * k, 300, 120, k);
    Sheet sheet;
    const int64_t d = c.layoutScaleDiv;
    // The page shift is taken before the scale: start points at the page origin.
    sheet.addPage(0, page, {0, 0}, {0, 0});
    for (const auto& r : c.ratios) sheet.addResize(0, r[0], r[1]);
    const auto cut = findHanzi("3", sheet.pages(), layoutRow(0, 400 / d, 300 / d, 6, 120 / d, 120 / d));
    ASSERT_EQ(cut.pictures.size(), 6u);
    expectBlobs(cut, 0, 6, 0, 120);
  }
}

TEST(FindHanzi, TallBoxesUseTheirUpperSquare) {
  DrawnPage page = blankPage(1000, 600);
  drawBoxRow(page, 200, 200, 5, 60);
  for (int64_t k = 0; k < 5; ++k) drawBlob(page, 200 + 60 * k, 200, 60, k);
  Sheet sheet;
  sheet.addPage(0, page);
  const auto cut = findHanzi("4", sheet.pages(), layoutRow(0, 200, 200, 5, 60, 80));
  ASSERT_EQ(cut.pictures.size(), 5u);
  EXPECT_EQ(cut.sizes.at(0)[1], 60 + 10);  // H = 80 - 20, and the crop is 10 rows taller
  expectBlobs(cut, 0, 5, 0, 60);
}

TEST(FindHanzi, BlankAreaMissingPageAndEmptyListStillGiveTheirPictures) {
  DrawnPage page = blankPage(800, 600);
  Sheet sheet;
  sheet.addPage(0, page);
  const auto blank = findHanzi("5", sheet.pages(), layoutRow(0, 100, 100, 4, 80, 80));
  ASSERT_EQ(blank.pictures.size(), 4u);
  for (const auto& [k, pic] : blank.pictures) {
    EXPECT_EQ(inkCount(pic), 0);
    EXPECT_EQ(blank.sizes.at(k), blank.sizes.at(0));
    EXPECT_EQ(static_cast<int64_t>(pic.size()), blank.sizes.at(k)[0] * blank.sizes.at(k)[1]);
  }
  const auto missing = findHanzi("5", sheet.pages(), layoutRow(3, 100, 100, 4, 80, 80));
  ASSERT_EQ(missing.pictures.size(), 4u);
  ASSERT_EQ(missing.masks.size(), 4u);
  for (const auto& [k, pic] : missing.pictures) EXPECT_EQ(inkCount(pic), 0);
  const auto none = findHanzi("5", sheet.pages(), {});
  EXPECT_TRUE(none.pictures.empty() && none.masks.empty() && none.sizes.empty());
}

// Windows and crops reaching beyond the page read blank there; the row still gives n pictures
// and only its own ink.
TEST(FindHanzi, BoxesAtEachPageEdgeGiveTheirPictures) {
  const int64_t W = 900, Hp = 500, n = 5, cell = 100;
  struct Case {
    const char* name;
    int64_t x, y;
  } cases[] = {
      {"left edge", 0, 200},
      {"top edge", 200, 0},
      {"right edge", W - n * cell - 2, 200},
      {"bottom edge", 200, Hp - cell - 2},
      {"top-left corner", 0, 0},
      {"partly off the right", W - 3 * cell, 200},
      {"partly off the bottom", 200, Hp - cell / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawnPage page = blankPage(W, Hp);
    drawBoxRow(page, c.x, c.y, n, cell);
    int64_t blobInk = 0;
    for (int64_t k = 0; k < n; ++k) blobInk += drawBlob(page, c.x + k * cell, c.y, cell, k);
    Sheet sheet;
    sheet.addPage(0, page);
    const auto cut = findHanzi("6", sheet.pages(), layoutRow(0, c.x, c.y, n, cell, cell));
    ASSERT_EQ(static_cast<int64_t>(cut.pictures.size()), n);
    int64_t ink = 0;
    for (int64_t k = 0; k < n; ++k) {
      const auto [w, h] = cut.sizes.at(k);
      ASSERT_EQ(static_cast<int64_t>(cut.pictures.at(k).size()), w * h);
      ASSERT_EQ(cut.masks.at(k).size(), cut.pictures.at(k).size());
      ink += inkCount(cut.pictures.at(k));
    }
    EXPECT_LE(ink, blobInk);
  }
}

TEST(LineDBGen, ShapesRunThroughTheSlantsInPairs) {
  const auto shapes = lineDBGen(1001);
  ASSERT_EQ(shapes.size(), 101u);
  for (const auto& s : shapes) ASSERT_EQ(s.size(), 1001u);
  struct Case {
    size_t shape;
    size_t column;
    int64_t offset;
  } cases[] = {
      {0, 1000, 0},                  // 0 degrees
      {99, 1000, 9},                 // +0.5: 8.727 rounds up
      {100, 1000, -8},               // -0.5: -8.727 + 0.5 truncates toward zero
      {99, 57, 0},     {99, 58, 1},  // 0.497 and 0.506 either side of one half
      {1, 1000, 0},                  // +0.01: 0.175
      {2, 1000, 0},                  // -0.01
      {19, 1000, 2},                 // +0.1: 1.745
  };
  for (const auto& c : cases) EXPECT_EQ(shapes[c.shape][c.column], c.offset) << c.shape << " @ " << c.column;
  EXPECT_TRUE(lineDBGen(0)[0].empty());
}

}  // namespace
}  // namespace pw::fillin

namespace pw::fillin {
namespace {

// Equal grid candidates: the first in loop order (smaller ty, then smaller tx) wins.
TEST(FindHanziSteps, GridCandidateTiesGoToTheFirst) {
  const int64_t W = 600, Hp = 400, X0 = 200, Y0 = 150, H = 100, Wd = 99;
  struct Case {
    const char* name;
    int64_t px, py;
    int64_t ox, oy;
  } cases[] = {
      // One ink pixel seen by every candidate's separator count alike.
      {"all candidates equal", X0 + 30, Y0 + 30, X0 - 13, Y0 - 15},
      // In the bottom band of ty = Y0 and Y0 + 2, inside the rows of ty >= Y0 + 4: first is
      // ty = Y0, with the smallest tx.
      {"from the sixth row of candidates", X0 + 30, Y0 + H, X0 - 13, Y0 - 5},
      {"blank page: the row's own place", -1, -1, X0, Y0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> page(static_cast<size_t>(W * Hp), 0);
    if (c.px >= 0) page[static_cast<size_t>(c.py * W + c.px)] = 200;
    int64_t ox = 0, oy = 0;
    hanzi_detail::gridSearch(page, W, X0, Y0, Wd, H, 1, 98.0f, ox, oy);
    EXPECT_EQ(ox, c.ox);
    EXPECT_EQ(oy, c.oy);
  }
}

// Separators found past half a pitch start one pitch to the left.
TEST(FindHanziSteps, StartColumnPastHalfAPitchMovesLeft) {
  const int64_t n = 3, Wc = n * 100 + 15, Hc = 110;
  std::vector<uint8_t> crop(static_cast<size_t>(Wc * Hc), 0);
  for (int64_t c = 0; c < n; ++c)
    for (int64_t y = 0; y < Hc; ++y)
      for (int64_t x : {70 + 100 * c, 71 + 100 * c}) crop[static_cast<size_t>(y * Wc + x)] = 220;
  int64_t S = 0, O = 0, L = 0;
  hanzi_detail::separatorSearch(crop, Wc, n, 100, S, O, L);
  EXPECT_EQ(S, 100);
  EXPECT_EQ(O, 69 - 100);
  EXPECT_EQ(L, 3);
}

// With a start column left of the crop, the first cell's left part is blank, not the end of
// the row above.
TEST(FindHanziSteps, CellsLeftOfTheCropAreBlank) {
  // Separators drawn 70 px into each 100-px cell: the cut starts at -31 and cell 0's first 31
  // columns lie left of the crop. Ink at the crop's right end must not show up there.
  DrawnPage page = blankPage(900, 500);
  const int64_t x = 200, y = 200;
  page.fill(x, y, 3 * 100 + 2, 2, 230);
  page.fill(x, y + 100, 3 * 100 + 2, 2, 230);
  for (int64_t c = 0; c < 3; ++c) page.fill(x + 70 + 100 * c, y, 2, 102, 230);
  page.fill(x + 302, y + 40, 8, 8, 200);  // right end of the strip
  Sheet sheet;
  sheet.addPage(0, page);
  std::vector<int64_t> boxes;
  for (int64_t c = 0; c < 3; ++c) boxes.insert(boxes.end(), {0, x + 100 * c, y, 100, 100});
  const auto cut = findHanzi("8", sheet.pages(), boxes);
  ASSERT_EQ(cut.pictures.size(), 3u);
  const auto [w, h] = cut.sizes.at(0);
  int64_t leftInk = 0;
  for (int64_t yy = 0; yy < h; ++yy)
    for (int64_t xx = 0; xx < 31 && xx < w; ++xx) leftInk += cut.pictures.at(0)[static_cast<size_t>(yy * w + xx)] > 0;
  EXPECT_EQ(leftInk, 0);
}

}  // namespace
}  // namespace pw::fillin
