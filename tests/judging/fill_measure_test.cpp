/*
 * Checks how gridFillValue measures ink in a rectangle, how detectGridFill sends that value back
 * through a queue, and how the page helpers work out shifts, row strides and rectangles in the
 * scanned picture. The measure is the size of the largest connected set of ink pixels within one
 * window position, or 0 when none reaches the count. referenceFill computes it slowly and plainly,
 * and random pictures must give the same number both ways. The tables then pin the edges with
 * hand-worked values.
 */
#include "fill_measure.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "judge_context.h"

using namespace pw;

namespace {

// A white picture with rectangles of a given darkness drawn on it.
struct Picture {
  int64_t w, h;
  GrayMatrix px;
  Picture(int64_t w_, int64_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_), 0) {}
  // Both corners are included and nothing is clipped, so they must lie in the picture; fill(10,
  // 10, 27, 17) darkens 18 by 8, or 144, pixels.
  void fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v = 200) {
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) px[static_cast<size_t>(y * w + x)] = v;
  }
  int64_t value(int64_t count, int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax, int64_t ww, int64_t wh,
                uint8_t th = kInkThreshold) const {
    return gridFillValue(px, w, count, xMin, xMax, yMin, yMax, ww, wh, th);
  }
};

// The measure written out step by step as the system describes it: every window position,
// pixels scanned row by row with the early give-up, ink points grouped by merging sets.
// Pixels outside the picture are white.
int64_t referenceFill(const GrayMatrix& px, int64_t stride, int64_t count, int64_t xMin, int64_t xMax, int64_t yMin,
                      int64_t yMax, int64_t w, int64_t h, uint8_t th) {
  const int64_t rows = stride > 0 ? static_cast<int64_t>(px.size()) / stride : 0;
  auto inkAt = [&](int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= stride || y >= rows) return false;
    return px[static_cast<size_t>(y * stride + x)] >= th;
  };
  int64_t best = 0;
  for (int64_t i = yMin; i <= yMax - h + 1; ++i) {
    // The limits are inclusive: xMin 5, xMax 22 and w 18 leave the single position 5, while xMax
    // 21 leaves none, and best stays 0 whatever the count.
    for (int64_t j = xMin; j <= xMax - w + 1; ++j) {
      std::vector<std::array<int64_t, 2>> pts;
      bool gaveUp = false;
      for (int64_t l = 0; l < h && !gaveUp; ++l) {
        for (int64_t m = 0; m < w; ++m) {
          if (inkAt(j + m, i + l)) pts.push_back({j + m, i + l});
          const int64_t n = static_cast<int64_t>(pts.size());
          // c is an upper bound on the ink this window can reach. It still counts the current
          // pixel as open, so it runs one high and drops no window that could matter; the exact
          // test follows the loops. An all-white 18 by 8 window with count 72 stops at offset 73,
          // where 144 - 73 = 71.
          const int64_t c = w * h - (l * w + m) + n;
          if (c < count || c < best) {
            gaveUp = true;
            break;
          }
        }
      }
      if (gaveUp) continue;
      const int64_t n = static_cast<int64_t>(pts.size());
      // No set can be larger than all the ink in its window, so grouping could not raise best
      // here.
      if (n < count || n <= best) continue;
      std::vector<std::vector<std::array<int64_t, 2>>> sets;
      for (const auto& p : pts) {
        std::vector<size_t> touched;
        for (size_t s = 0; s < sets.size(); ++s) {
          for (const auto& q : sets[s]) {
            // Neighbours count in all eight directions, so a shared corner joins two blots. The
            // break lists each set once, in rising order.
            if (std::abs(q[0] - p[0]) <= 1 && std::abs(q[1] - p[1]) <= 1) {
              touched.push_back(s);
              break;
            }
          }
        }
        if (touched.empty()) {
          sets.push_back({p});
          continue;
        }
        auto& into = sets[touched[0]];
        into.push_back(p);
        // Later sets go into the first, from the back: erasing a higher index leaves the lower
        // indices and the reference `into` valid. t stops at 1, so the first set is not merged
        // into itself.
        for (size_t t = touched.size(); t-- > 1;) {
          into.insert(into.end(), sets[touched[t]].begin(), sets[touched[t]].end());
          sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(touched[t]));
        }
      }
      for (const auto& s : sets) {
        const int64_t size = static_cast<int64_t>(s.size());
        if (size >= count && size > best) best = size;
      }
    }
  }
  return best;
}

// Measures on the test's own thread under the fixed idx 7. Without a reply a default record comes
// back, so the caller's checks still run.
defectGridFillChanInfo measureOnce(const std::map<int, GrayMatrix>& pics, int64_t page, int64_t count, int64_t xMin,
                                   int64_t xMax, int64_t yMin, int64_t yMax, int64_t w, int64_t h, int64_t stride) {
  BoundedQueue<defectGridFillChanInfo> q(kFillReplyCapacity);
  detectGridFill(q, 7, count, page, xMin, xMax, yMin, yMax, w, h, stride, kInkThreshold, pics);
  EXPECT_EQ(q.size(), 1u);
  auto r = q.tryTake();
  return r ? *r : defectGridFillChanInfo{};
}

}  // namespace

TEST(FillMeasure, MatchesTheStepByStepMeasureOnRandomPictures) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const int64_t W = 4 + rng() % 14, H = 4 + rng() % 12;
    Picture pic(W, H);
    const int density = static_cast<int>(rng() % 80);
    // Dark pixels take 60 to 255, on both sides of the usual threshold of 80, so some must not
    // count as ink.
    for (auto& v : pic.px) v = static_cast<int>(rng() % 100) < density ? static_cast<uint8_t>(60 + rng() % 196) : 0;
    // Rectangles mostly inside, some reaching past every edge.
    const int64_t x0 = static_cast<int64_t>(rng() % (W + 4)) - 3, y0 = static_cast<int64_t>(rng() % (H + 4)) - 3;
    const int64_t x1 = x0 + static_cast<int64_t>(rng() % (W + 2)), y1 = y0 + static_cast<int64_t>(rng() % (H + 2));
    const int64_t w = 1 + rng() % 7, h = 1 + rng() % 6;
    const int64_t count = round % 3 == 0 ? static_cast<int64_t>(rng() % 6)
                                         : markingCount(w, h, round % 2 ? kFillRatioHalf : kFillRatioSixTenths);
    const uint8_t th = round % 5 == 0 ? static_cast<uint8_t>(1 + rng() % 255) : kInkThreshold;
    ASSERT_EQ(gridFillValue(pic.px, W, count, x0, x1, y0, y1, w, h, th),
              referenceFill(pic.px, W, count, x0, x1, y0, y1, w, h, th))
        << "round " << round << ": " << W << "x" << H << " rect " << x0 << ".." << x1 << " x " << y0 << ".." << y1
        << " window " << w << "x" << h << " count " << count;
  }
}

// 13 by 8 at six tenths is 62.4 and gives 62. A window without area still gets 1, so that a
// measured 0 cannot reach the count, and a product beyond int64_t ends at its largest value.
TEST(FillMeasure, MarkingCounts) {
  struct Case {
    int64_t w, h;
    float ratio;
    int64_t count;
  } cases[] = {
      {18, 8, kFillRatioHalf, 72},
      {14, 8, kFillRatioHalf, 56},
      {13, 8, kFillRatioSixTenths, 62},
      {1, 1, kFillRatioHalf, 1},
      {5, 5, kFillRatioSixTenths, 15},  // 15.5000006 truncated
      {0, 0, kFillRatioSixTenths, 1},
      {0, 8, kFillRatioSixTenths, 1},
      {-3, 8, kFillRatioHalf, 1},
      {std::numeric_limits<int64_t>::max(), 4, kFillRatioHalf, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(markingCount(c.w, c.h, c.ratio), c.count) << c.w << "x" << c.h;
}

// One set must reach the count by itself. Two separate blots of 36 hold 72 pixels together, but
// neither reaches 40, so the value is 0; once they touch at a corner they are one set of 72.
TEST(FillMeasure, CaseTable) {
  struct Case {
    const char* name;
    std::vector<std::array<int64_t, 5>> blots;  // x0, y0, x1, y1, darkness
    int64_t xMin, xMax, yMin, yMax, w, h, count;
    int64_t value;
  } cases[] = {
      {"rectangle narrower than the window", {{2, 2, 20, 12, 200}}, 2, 18, 2, 12, 18, 8, 72, 0},
      {"rectangle lower than the window", {{2, 2, 25, 12, 200}}, 2, 25, 2, 8, 18, 8, 72, 0},
      {"narrow rectangle, count 0", {{2, 2, 20, 12, 200}}, 2, 18, 2, 12, 18, 8, 0, 0},
      {"darkness 80 is ink", {{2, 2, 19, 9, 80}}, 0, 29, 0, 19, 18, 8, 72, 144},
      {"darkness 79 is not", {{2, 2, 19, 9, 79}}, 0, 29, 0, 19, 18, 8, 72, 0},
      {"filled bubble of the window's size", {{5, 5, 22, 12, 255}}, 0, 29, 0, 19, 18, 8, 72, 144},
      {"72 ink pixels in one set count", {{5, 5, 22, 8, 255}}, 0, 29, 0, 19, 18, 8, 72, 72},
      {"71 ink pixels do not", {{5, 5, 22, 7, 255}, {5, 8, 21, 8, 255}}, 0, 29, 0, 19, 18, 8, 72, 0},
      // Two blots of 36 side by side with one white column between them.
      {"two separate blots", {{2, 2, 10, 5, 255}, {12, 2, 20, 5, 255}}, 0, 29, 0, 19, 20, 8, 40, 0},
      // The same blots meeting corner to corner: (10,5) and (11,6).
      {"blots touching diagonally", {{2, 2, 10, 5, 255}, {11, 6, 19, 9, 255}}, 0, 29, 0, 19, 20, 8, 40, 72},
      {"exactly one window position", {{5, 5, 22, 12, 255}}, 5, 22, 5, 12, 18, 8, 72, 144},
      {"one position missing the blot's last column", {{5, 5, 22, 12, 255}}, 4, 21, 5, 12, 18, 8, 72, 136},
      // A bar 40 long is measured by the 18 pixels one window holds.
      {"ink is not joined across positions", {{1, 3, 40, 3, 255}}, 0, 44, 0, 9, 18, 8, 10, 18},
      {"rectangle reaching past the right and bottom edges", {{35, 12, 44, 19, 255}}, 30, 60, 10, 40, 18, 8, 50, 80},
      {"rectangle reaching past the left and top edges", {{0, 0, 9, 7, 255}}, -20, 12, -9, 9, 18, 8, 50, 80},
      {"rectangle wholly outside", {{0, 0, 44, 19, 255}}, 50, 90, 0, 19, 18, 8, 1, 0},
      {"huge rectangle and window",
       {{10, 4, 20, 12, 255}},
       std::numeric_limits<int64_t>::min() / 2,
       std::numeric_limits<int64_t>::max() / 2,
       std::numeric_limits<int64_t>::min() / 2,
       std::numeric_limits<int64_t>::max() / 2,
       std::numeric_limits<int64_t>::max() / 4,
       std::numeric_limits<int64_t>::max() / 4,
       1,
       99},
  };
  for (const auto& c : cases) {
    // The picture ends at column 44 and row 19, so the blot from (35, 12) to (44, 19) fills the
    // corner with 10 by 8, or 80. In the huge case a walk over each position would not end in
    // useful time.
    Picture pic(45, 20);
    for (const auto& b : c.blots) pic.fill(b[0], b[1], b[2], b[3], static_cast<uint8_t>(b[4]));
    EXPECT_EQ(pic.value(c.count, c.xMin, c.xMax, c.yMin, c.yMax, c.w, c.h), c.value) << c.name;
  }
}

// The reply names the box as it was asked for, not clipped to the picture. The second box is 9
// wide, too narrow for a window of 18, and still returns its own limits.
TEST(FillMeasure, ReplyCarriesTheBoxUnchanged) {
  Picture pic(40, 30);
  pic.fill(10, 10, 27, 17);
  std::map<int, GrayMatrix> pics{{2, pic.px}};
  const auto filled = measureOnce(pics, 2, 72, 8, 29, 9, 19, 18, 8, 40);
  EXPECT_EQ(filled.idx, 7);
  EXPECT_EQ(filled.pageNo, 2);
  EXPECT_EQ(filled.xMin, 8);
  EXPECT_EQ(filled.xMax, 29);
  EXPECT_EQ(filled.yMin, 9);
  EXPECT_EQ(filled.yMax, 19);
  EXPECT_EQ(filled.gridValue, 144);
  const auto empty = measureOnce(pics, 2, 72, -5, 3, 100, 120, 18, 8, 40);
  EXPECT_EQ(empty.xMin, -5);
  EXPECT_EQ(empty.yMax, 120);
  EXPECT_EQ(empty.gridValue, 0);
}

// A box that cannot be measured must answer 0, and the log on standard output must say why. Page 1
// << 40 has only zeros in its low 32 bits, so cutting it to int would find page 0. A stride of
// 5000 exceeds the picture's 1200 pixels, which leaves no full row.
TEST(FillMeasure, BoxesThatCannotBeMeasuredAreUnmarkedAndLogged) {
  Picture pic(40, 30);
  pic.fill(0, 0, 39, 29);  // all ink: anything measured would count
  std::map<int, GrayMatrix> pics{{0, pic.px}};
  struct Case {
    const char* name;
    int64_t page, w, h, stride;
    const char* logged;
  } cases[] = {
      {"window without area", 0, 0, 0, 40, "has no area"},
      {"window without height", 0, 18, 0, 40, "has no area"},
      {"missing page", 3, 18, 8, 40, "is not among the pictures"},
      {"page number beyond int", int64_t{1} << 40, 18, 8, 40, "is not among the pictures"},
      {"stride 0", 0, 18, 8, 0, "has no row"},
      {"stride wider than the picture", 0, 18, 8, 5000, "has no row"},
  };
  for (const auto& c : cases) {
    const int64_t count = markingCount(c.w, c.h, kFillRatioSixTenths);
    testing::internal::CaptureStdout();
    const auto r = measureOnce(pics, c.page, count, 0, 39, 0, 29, c.w, c.h, c.stride);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.gridValue, 0) << c.name;
    EXPECT_LT(r.gridValue, count) << c.name << ": the box would count as marked";
    EXPECT_NE(out.find(c.logged), std::string::npos) << c.name << ": " << out;
  }
}

TEST(FillMeasure, ManyMeasuresAsTasksReplyOnOneQueue) {
  // Ten bubbles of a digit position, measured side by side; bubble 6 is filled.
  Picture pic(300, 20);
  for (int j = 0; j < 10; ++j)
    if (j == 6) pic.fill(5 + 30 * j, 4, 5 + 30 * j + 17, 11);
  std::map<int, GrayMatrix> pics{{0, pic.px}};
  BoundedQueue<defectGridFillChanInfo> q(kFillReplyCapacity);
  std::vector<std::thread> tasks;
  for (int j = 0; j < 10; ++j) {
    tasks.emplace_back(
        [&, j] { detectGridFill(q, j, 56, 0, 3 + 30 * j, 3 + 30 * j + 21, 2, 13, 14, 8, 300, kInkThreshold, pics); });
  }
  std::map<int64_t, int64_t> values;
  for (int k = 0; k < 10; ++k) {
    // Replies arrive in whatever order the threads finish, so idx tells which bubble one belongs
    // to, and xMin confirms that box and idx come from the same task.
    auto r = q.take();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->xMin, 3 + 30 * r->idx);
    values[r->idx] = r->gridValue;
  }
  for (auto& t : tasks) t.join();
  ASSERT_EQ(values.size(), 10u);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(values[j], j == 6 ? 112 : 0) << j;
}

TEST(JudgePages, ShiftStrideAndJudgedRectangle) {
  HwModelInfo model;
  model.model_startPoint[0][0] = {120, 80};
  model.model_startPoint[1][0] = {100, 100};
  model.model_startPoint[2][5] = {1, 1};  // no entry 0: no shift
  const std::map<int, std::array<int64_t, 2>> start{{0, {100, 90}}, {1, {100, 100}}, {2, {0, 0}}, {3, {0, 0}}};
  // A shift is the model's point minus the page's start: 120 - 100 = 20 and 80 - 90 = -10. Pages 2
  // and 3 have no entry 0 in the model and get none.
  const auto shifts = pageShifts(model, start);
  ASSERT_EQ(shifts.size(), 2u);
  EXPECT_EQ(shifts.at(0).dx, 20);
  EXPECT_EQ(shifts.at(0).dy, -10);
  EXPECT_EQ(shifts.at(1).dx, 0);

  // Page 0 came from picture 1: moved by (100, 50) and then halved.
  PageOpLog ops;
  appendPageOp(ops, 0, kTranslationOp, {1, 100, 50});
  appendPageOp(ops, 0, kResizeOp, {1, 0.5f, 0.5f});
  EXPECT_EQ(pictureIndex(ops, 0), 1);
  EXPECT_EQ(pictureIndex(ops, 4), 0);
  // The logged steps are undone from last to first: x is 10 / 0.5 + 100 = 120 and y is 20 / 0.5 +
  // 50 = 90. The far corner becomes (158, 112), and with both ends counted the size is 39 by 23.
  const auto r = judgedRectangle(ops, 0, 10, 20, 29, 31);
  EXPECT_EQ(r, (std::array<int64_t, 5>{1, 120, 90, 39, 23}));
  // A page without a log: the corners themselves.
  EXPECT_EQ(judgedRectangle(ops, 4, 10, 20, 29, 31), (std::array<int64_t, 5>{0, 10, 20, 20, 12}));

  const std::map<int, GrayMatrix> pics;
  const std::map<int, PageSize> range{{0, PageSize{199.5f, 300}}, {1, PageSize{-4, 3}}};
  const JudgeContext ctx{pics, range, ops, shifts};
  // A width of 199.5 gives a stride of 200; a negative width or an unknown page gives 0, the
  // stride detectGridFill reports as having no row.
  EXPECT_EQ(rowStride(ctx, 0), 200);
  EXPECT_EQ(rowStride(ctx, 1), 0);
  EXPECT_EQ(rowStride(ctx, 7), 0);
  EXPECT_EQ(ctx.inkThreshold, 80);
}
