// Comparison kernels and operations: planted sets, ties, empty windows, the early stops, the
// clamping and page bounds, and the fast kernels against the scalar reference.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "compare.h"
#include "compare_ref.h"

namespace pw {
namespace {

struct Page01 {
  int w, h;
  GrayMatrix d;
  Page01(int width, int height) : w(width), h(height), d(static_cast<size_t>(width) * height, 0) {}
  void set(int x, int y, uint8_t v = 1) { d[static_cast<size_t>(y) * w + x] = v; }
};

struct PointSet {
  std::vector<uint16_t> x, y;
  std::array<uint16_t, 4> range{};
  FeatureSet view() const { return FeatureSet::fromLists(x, y, range); }
  void add(int px, int py) {
    x.push_back(static_cast<uint16_t>(px));
    y.push_back(static_cast<uint16_t>(py));
    range[1] = std::max<uint16_t>(range[1], static_cast<uint16_t>(px));
    range[3] = std::max<uint16_t>(range[3], static_cast<uint16_t>(py));
  }
};

using Op = compareChanInfo (*)(int64_t, const GrayMatrix&, int, int, const CompareWindow&, const FeatureSet&);
struct NamedOp {
  const char* name;
  Op op;
};
const NamedOp kOps[] = {{"Coarse", compareCoarse},
                        {"CoarseNolimit", compareCoarseNolimit},
                        {"Exact", compareExact},
                        {"ExactNolimit", compareExactNolimit}};

TEST(ModelCompare, PlantedSetScoresOneAtItsOffsetInEveryOperation) {
  std::mt19937 rng(3);
  PointSet set;
  for (int i = 0; i < 300; ++i) set.add(static_cast<int>(rng() % 60), static_cast<int>(rng() % 40));
  Page01 page(180, 140);
  // Sparse noise, then the set at (37, 52).
  for (int i = 0; i < 900; ++i) page.set(static_cast<int>(rng() % 180), static_cast<int>(rng() % 140));
  for (size_t i = 0; i < set.x.size(); ++i) page.set(set.x[i] + 37, set.y[i] + 52);
  for (const NamedOp& o : kOps) {
    for (const CompareWindow& win :
         {CompareWindow{30, 45, 45, 60}, CompareWindow{37, 38, 52, 53}, CompareWindow{0, 120, 0, 100}}) {
      const compareChanInfo r = o.op(7, page.d, page.w, page.h, win, set.view());
      EXPECT_EQ(r.modelID, 7);
      EXPECT_FLOAT_EQ(r.valueOut, 1.0f) << o.name;
      EXPECT_EQ(r.xIdx, 37) << o.name;
      EXPECT_EQ(r.yIdx, 52) << o.name;
      EXPECT_EQ(r.dur.count(), 0);
    }
  }
}

TEST(ModelCompare, TiesGoToTheSmallerDyThenTheSmallerDx) {
  // One point; ink at (9, 4), (6, 4) and (2, 8): dy 4 beats dy 8, and at dy 4 dx 6 beats 9.
  PointSet set;
  set.add(0, 0);
  Page01 page(20, 20);
  page.set(9, 4);
  page.set(6, 4);
  page.set(2, 8);
  for (const NamedOp& o : kOps) {
    const compareChanInfo r = o.op(0, page.d, page.w, page.h, {0, 15, 0, 15}, set.view());
    EXPECT_FLOAT_EQ(r.valueOut, 1.0f) << o.name;
    EXPECT_EQ(r.xIdx, 6) << o.name;
    EXPECT_EQ(r.yIdx, 4) << o.name;
  }
}

TEST(ModelCompare, NoHitsAndEmptyWindowsGiveZeroReplies) {
  PointSet set;
  for (int i = 0; i < 10; ++i) set.add(i, i);
  Page01 blank(40, 40);
  for (const NamedOp& o : kOps) {
    // No hit anywhere: count 0, offset (0, 0) although the window does not hold it.
    compareChanInfo r = o.op(3, blank.d, blank.w, blank.h, {5, 9, 6, 11}, set.view());
    EXPECT_EQ(r.valueOut, 0.0f) << o.name;
    EXPECT_EQ(r.xIdx, 0);
    EXPECT_EQ(r.yIdx, 0);
    // Inverted windows.
    r = o.op(3, blank.d, blank.w, blank.h, {9, 5, 0, 3}, set.view());
    EXPECT_EQ(r.valueOut, 0.0f) << o.name;
    r = o.op(3, blank.d, blank.w, blank.h, {0, 3, 9, 5}, set.view());
    EXPECT_EQ(r.valueOut, 0.0f) << o.name;
    // A page buffer shorter than width x height is never read.
    GrayMatrix shortPage(10);
    r = o.op(4, shortPage, 40, 40, {0, 3, 0, 3}, set.view());
    EXPECT_EQ(r.modelID, 4);
    EXPECT_EQ(r.valueOut, 0.0f) << o.name;
  }
  // An empty set with a usable window: 0/0, which loses every comparison.
  PointSet none;
  Page01 ink(40, 40);
  ink.set(1, 1);
  for (const NamedOp& o : kOps) {
    const compareChanInfo r = o.op(0, ink.d, ink.w, ink.h, {0, 5, 0, 5}, none.view());
    EXPECT_TRUE(std::isnan(r.valueOut)) << o.name;
  }
}

TEST(ModelCompare, ClampingOperationsKeepTheSetOnThePage) {
  // The point that hits comes first: with two points the quarter check after point 0
  // would otherwise abandon the shift.
  PointSet set;
  set.add(9, 4);
  set.add(0, 0);
  set.range = {0, 9, 0, 4};
  Page01 page(30, 20);
  page.set(20, 15);
  page.set(29, 19);
  // Unclamped, the full match at (20, 15) is reached (the strips of dx 15..20 stay in the buffer).
  compareChanInfo full = compareCoarseNolimit(0, page.d, 30, 20, {15, 21, 10, 16}, set.view());
  EXPECT_FLOAT_EQ(full.valueOut, 1.0f);
  EXPECT_EQ(full.xIdx, 20);
  EXPECT_EQ(full.yIdx, 15);
  // Clamped, only shifts with dx < 30 - 10 and dy < 20 - 5 are tried: the best is half a
  // match, point (9, 4) on (20, 15).
  for (Op op : {compareCoarse, compareExact}) {
    const compareChanInfo r = op(0, page.d, 30, 20, {-5, 40, -5, 40}, set.view());
    EXPECT_FLOAT_EQ(r.valueOut, 0.5f);
    EXPECT_EQ(r.xIdx, 11);
    EXPECT_EQ(r.yIdx, 11);
  }
  // A set wider than the page: nothing to try.
  PointSet wide;
  wide.add(0, 0);
  wide.range = {0, 30, 0, 0};
  EXPECT_EQ(compareCoarse(0, page.d, 30, 20, {0, 30, 0, 20}, wide.view()).valueOut, 0.0f);
  EXPECT_EQ(compareExact(0, page.d, 30, 20, {0, 30, 0, 20}, wide.view()).valueOut, 0.0f);
  // A range that understates its points: the points bound the shifts, so no read leaves
  // the page, and the match is still found.
  PointSet liar;
  liar.add(0, 0);
  liar.add(20, 10);
  liar.range = {0, 0, 0, 0};
  Page01 two(30, 20);
  two.set(5, 5);
  two.set(25, 15);
  for (Op op : {compareCoarse, compareExact}) {
    const compareChanInfo r = op(0, two.d, 30, 20, {-100, 100, -100, 100}, liar.view());
    EXPECT_FLOAT_EQ(r.valueOut, 1.0f);
    EXPECT_EQ(r.xIdx, 5);
    EXPECT_EQ(r.yIdx, 5);
  }
  // The same with the far point among many (looked for 16 at a time) and in the rest after
  // them: ink only where the near points would land if the far one were missed; inside the
  // page only the far point can reach it.
  for (size_t far : {size_t(3), size_t(35)}) {
    PointSet many;
    for (size_t k = 0; k < 37; ++k) k == far ? many.add(20, 10) : many.add(0, 0);
    many.range = {0, 0, 0, 0};
    Page01 corner(30, 20);
    corner.set(28, 18);
    for (Op op : {compareCoarse, compareExact}) {
      const compareChanInfo r = op(0, corner.d, 30, 20, {-100, 100, -100, 100}, many.view());
      EXPECT_LT(r.valueOut, 0.5f) << "far point " << far;
      EXPECT_LE(r.xIdx, 9) << "far point " << far;
      EXPECT_LE(r.yIdx, 9) << "far point " << far;
    }
  }
}

// Kernels through one signature, the clamped exact one without height.
using Kernel = uint32_t (*)(const uint8_t*, const uint16_t*, const uint16_t*, uint32_t, int, int, int64_t, int64_t,
                            int64_t, int64_t, int32_t*);
uint32_t exactFast(const uint8_t* d, const uint16_t* y, const uint16_t* x, uint32_t n, int w, int, int64_t y0,
                   int64_t y1, int64_t x0, int64_t x1, int32_t* a) {
  return modelCompareExactCase(d, y, x, n, w, y0, y1, x0, x1, a);
}
uint32_t exactRef(const uint8_t* d, const uint16_t* y, const uint16_t* x, uint32_t n, int w, int, int64_t y0,
                  int64_t y1, int64_t x0, int64_t x1, int32_t* a) {
  return ref::modelCompareExactCase(d, y, x, n, w, y0, y1, x0, x1, a);
}
struct KernelPair {
  const char* name;
  Kernel fast, ref;
};
const KernelPair kCoarseKernels[] = {
    {"Coarse", modelCompareCoarseCase, ref::modelCompareCoarseCase},
    {"CoarseNolimit", modelCompareCoarseNolimitCase, ref::modelCompareCoarseNolimitCase}};
const KernelPair kExactKernels[] = {{"Exact", exactFast, exactRef},
                                    {"ExactNolimit", modelCompareExactNolimitCase, ref::modelCompareExactNolimitCase}};

struct KernelResult {
  uint32_t count;
  int32_t dx, dy;
};

KernelResult run(Kernel k, const Page01& page, const PointSet& s, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  int32_t axis[2] = {0, 0};
  const uint32_t c =
      k(page.d.data(), s.y.data(), s.x.data(), static_cast<uint32_t>(s.x.size()), page.w, page.h, y0, y1, x0, x1, axis);
  return {c, axis[0], axis[1]};
}

// 100 points down column 0 of a 1-column window: ink decides the partial counts.
TEST(ModelCompare, CoarseEarlyStopsAtAQuarterAndAHalf) {
  PointSet column;
  for (int i = 0; i < 100; ++i) column.add(0, i);
  struct Case {
    const char* what;
    int hitsTo25, hitsTo50;  // ink rows among 0..25 and 26..50; rows 51..99 all ink
    uint32_t coarse, nolimit;
  };
  const Case cases[] = {
      {"5 hits by point 25: abandoned there (no quarter check unclamped)", 5, 25, 5, 30},
      {"6 by 25, 30 by 50: abandoned at the half", 6, 24, 30, 30},
      {"6 by 25, 31 by 50: counted to the end", 6, 25, 31 + 49, 31 + 49},
  };
  for (const Case& c : cases) {
    Page01 page(4, 100);
    for (int r = 0; r < c.hitsTo25; ++r) page.set(0, r);
    for (int r = 26; r < 26 + c.hitsTo50; ++r) page.set(0, r);
    for (int r = 51; r < 100; ++r) page.set(0, r);
    for (const KernelPair& k : kCoarseKernels) {
      for (Kernel f : {k.fast, k.ref}) {
        const KernelResult r = run(f, page, column, 0, 1, 0, 1);
        EXPECT_EQ(r.count, std::string(k.name) == "Coarse" ? c.coarse : c.nolimit) << c.what << " " << k.name;
      }
    }
  }
}

TEST(ModelCompare, ExactHalfCheckAddsTheBytesOfLowCountsAgain) {
  PointSet column;
  for (int i = 0; i < 100; ++i) column.add(0, i);
  // Counts after point 50 (rows 0..50) per column of the one group of four; row 50 is ink
  // in every column so the second addition shows; rows 51..99 are ink in column 0 only.
  auto page = [](std::array<int, 4> countsTo50) {
    Page01 p(12, 100);
    for (int j = 0; j < 4; ++j) {
      p.set(j, 50);
      for (int r = 0; r < countsTo50[static_cast<size_t>(j)] - 1; ++r) p.set(j, r);
    }
    for (int r = 51; r < 100; ++r) p.set(0, r);
    return p;
  };
  for (const KernelPair& k : kExactKernels) {
    // One group: four columns, or eight (the last four blank) for the unclamped kernel.
    const int64_t groupEnd = std::string(k.name) == "Exact" ? 4 : 8;
    for (Kernel f : {k.fast, k.ref}) {
      // 10, 40, 20, 20: count 0 gets the byte again (11), count 1 ends the check, adding
      // goes on: column 0 ends at 11 + 49.
      KernelResult r = run(f, page({10, 40, 20, 20}), column, 0, groupEnd, 0, 1);
      EXPECT_EQ(r.count, 60u) << k.name;
      EXPECT_EQ(r.dx, 0);
      // 10, 20, 20, 20: all get it again and the group stops: 11, 21, 21, 21.
      r = run(f, page({10, 20, 20, 20}), column, 0, groupEnd, 0, 1);
      EXPECT_EQ(r.count, 21u) << k.name;
      EXPECT_EQ(r.dx, 1);
    }
  }
}

TEST(ModelCompare, ExactNolimitSkipsStripsOffThePage) {
  PointSet column;
  for (int i = 0; i < 100; ++i) column.add(0, i);
  Page01 page(16, 100);
  for (int r = 0; r < 100; ++r) page.set(0, r);
  for (Kernel f : {kExactKernels[1].fast, kExactKernels[1].ref}) {
    // dy = -10: points 0..9 fall above the page and are not counted; 90 remain.
    KernelResult r = run(f, page, column, 0, 8, -10, -9);
    EXPECT_EQ(r.count, 90u);
    // dy = -60: point 50 is off the page, so no half check stops the group at count 0;
    // points 60..99 count.
    r = run(f, page, column, 0, 8, -60, -59);
    EXPECT_EQ(r.count, 40u);
    EXPECT_EQ(r.dy, -60);
  }
  // Through the operation, the offsets come back signed.
  const compareChanInfo c = compareExactNolimit(0, page.d, page.w, page.h, {0, 8, -60, -59}, column.view());
  EXPECT_FLOAT_EQ(c.valueOut, 0.4f);
  EXPECT_EQ(c.xIdx, 0);
  EXPECT_EQ(c.yIdx, -60);
}

TEST(ModelCompare, ExactWindowOfSixIsOneGroupAndTwoColumns) {
  PointSet set;
  for (int i = 0; i < 20; ++i) set.add(i % 5, i);
  for (int plant : {2, 5}) {
    Page01 page(40, 30);
    for (size_t i = 0; i < set.x.size(); ++i) page.set(set.x[i] + plant, set.y[i] + 3);
    for (Kernel f : {kExactKernels[0].fast, kExactKernels[0].ref}) {
      const KernelResult r = run(f, page, set, 0, 6, 0, 5);
      EXPECT_EQ(r.count, 20u) << plant;
      EXPECT_EQ(r.dx, plant);
      EXPECT_EQ(r.dy, 3);
    }
  }
}

TEST(ModelCompare, FastKernelsMatchTheReference) {
  std::mt19937 rng(2024);
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  for (int iter = 0; iter < 400; ++iter) {
    Page01 page(uni(8, 140), uni(8, 120));
    const int density = uni(2, 90);
    const bool multi = iter % 7 == 0;  // bytes above 1 as well
    for (uint8_t& b : page.d) b = static_cast<uint8_t>(uni(0, 99) < density ? (multi ? uni(1, 3) : 1) : 0);
    const int bw = uni(1, page.w), bh = uni(1, page.h);
    const int sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 13, 40, 99, 100, 101, 257, 1000};
    PointSet s;
    const int n = sizes[rng() % std::size(sizes)];
    for (int i = 0; i < n; ++i) s.add(uni(0, bw - 1), uni(0, bh - 1));
    // Clamped kernels: shifts that keep every strip on the page.
    {
      const int64_t x0 = uni(0, page.w - bw), x1 = uni(static_cast<int>(x0), page.w - bw + 1);
      const int64_t y0 = uni(0, page.h - bh), y1 = uni(static_cast<int>(y0), page.h - bh + 1);
      const KernelPair* pairs[] = {&kCoarseKernels[0], &kExactKernels[0]};
      for (const KernelPair* k : pairs) {
        const KernelResult a = run(k->fast, page, s, x0, x1, y0, y1), b = run(k->ref, page, s, x0, x1, y0, y1);
        ASSERT_EQ(a.count, b.count) << k->name << " iter " << iter;
        ASSERT_EQ(a.dx, b.dx) << k->name << " iter " << iter;
        ASSERT_EQ(a.dy, b.dy) << k->name << " iter " << iter;
      }
    }
    // Unclamped kernels: any window, also off the page.
    {
      const int64_t x0 = uni(-page.w, page.w), x1 = x0 + uni(0, 40);
      const int64_t y0 = uni(-page.h, page.h), y1 = y0 + uni(0, 30);
      const KernelPair* pairs[] = {&kCoarseKernels[1], &kExactKernels[1]};
      for (const KernelPair* k : pairs) {
        const KernelResult a = run(k->fast, page, s, x0, x1, y0, y1), b = run(k->ref, page, s, x0, x1, y0, y1);
        ASSERT_EQ(a.count, b.count) << k->name << " iter " << iter;
        ASSERT_EQ(a.dx, b.dx) << k->name << " iter " << iter;
        ASSERT_EQ(a.dy, b.dy) << k->name << " iter " << iter;
      }
    }
  }
}

// Rows of shifts from 1 to well over 128 wide (the coarse kernels keep rows of up to 128
// counters in registers), windows that run to the last byte of the page, and sets long
// enough for the 16-bit counters to wrap.
TEST(ModelCompare, FastKernelsMatchTheReferenceOnWideRowsAndLongSets) {
  std::mt19937 rng(77);
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  Page01 noise(330, 70);
  for (uint8_t& b : noise.d) b = static_cast<uint8_t>(uni(0, 9) < 4 ? uni(1, 2) : 0);
  for (int rows : {1, 15, 16, 17, 31, 33, 48, 64, 100, 112, 127, 128, 129, 200, 290}) {
    const int bw = 331 - rows - uni(0, 1), bh = uni(1, 60);
    PointSet s;
    const int n = uni(1, 600);
    for (int i = 0; i < n; ++i) s.add(uni(0, bw - 1), uni(0, bh - 1));
    s.add(bw - 1, bh - 1);
    // To the end of the page: the set is planted (in 3s, above any noise) at the last shift,
    // so the best shift reads the page's last byte.
    const int64_t x1 = noise.w - bw + 1, x0 = std::max<int64_t>(0, x1 - rows);
    const int64_t y1 = noise.h - bh + 1, y0 = uni(0, static_cast<int>(y1) - 1);
    Page01 page = noise;
    for (size_t i = 0; i < s.x.size(); ++i) {
      page.set(s.x[i] + static_cast<int>(x1) - 1, s.y[i] + static_cast<int>(y1) - 1, 3);
    }
    for (const KernelPair* k : {&kCoarseKernels[0], &kExactKernels[0]}) {
      const KernelResult a = run(k->fast, page, s, x0, x1, y0, y1), b = run(k->ref, page, s, x0, x1, y0, y1);
      ASSERT_EQ(a.count, b.count) << k->name << " rows " << rows;
      ASSERT_EQ(a.dx, b.dx) << k->name << " rows " << rows;
      ASSERT_EQ(a.dy, b.dy) << k->name << " rows " << rows;
    }
    // Unclamped: the same width of window, partly off the page.
    const int64_t ux0 = uni(-40, page.w), uy0 = uni(-20, page.h);
    for (const KernelPair* k : {&kCoarseKernels[1], &kExactKernels[1]}) {
      const KernelResult a = run(k->fast, page, s, ux0, ux0 + rows, uy0, uy0 + 6),
                         b = run(k->ref, page, s, ux0, ux0 + rows, uy0, uy0 + 6);
      ASSERT_EQ(a.count, b.count) << k->name << " rows " << rows;
      ASSERT_EQ(a.dx, b.dx) << k->name << " rows " << rows;
      ASSERT_EQ(a.dy, b.dy) << k->name << " rows " << rows;
    }
  }
  // 70000 points on bytes of up to 2: the counters wrap as 16-bit counters do.
  const Page01& page = noise;
  PointSet many;
  for (int i = 0; i < 70000; ++i) many.add(uni(0, 199), uni(0, 39));
  for (const KernelPair* k : {&kCoarseKernels[0], &kExactKernels[0], &kCoarseKernels[1], &kExactKernels[1]}) {
    const KernelResult a = run(k->fast, page, many, 3, 60, 2, 5), b = run(k->ref, page, many, 3, 60, 2, 5);
    ASSERT_EQ(a.count, b.count) << k->name;
    ASSERT_EQ(a.dx, b.dx) << k->name;
    ASSERT_EQ(a.dy, b.dy) << k->name;
  }
}

// The exact kernels take windows up to 16 (clamped) or 32 (unclamped) shifts across several
// rows of shifts at a time: every width from 1 to 16 and beyond, row counts around its block of 8, dense sets
// (rows of points below one another, as an exact set has), counts that stop at the half
// check and counts that wrap, and windows reaching the page's last byte, with the page put
// right before an unreadable memory page so that a read past its end cannot pass unseen.
TEST(ModelCompare, ExactKernelOnNarrowWindowsMatchesTheReference) {
  std::mt19937 rng(515);
  auto uni = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int iter = 0; iter < 300; ++iter) {
    const int D = iter < 20 ? iter + 1 : uni(1, 18), rows = uni(1, 21);
    const int bw = uni(1, 60), bh = uni(1, 40);
    const int w = bw + D - 1 + uni(0, 3), h = bh + rows - 1 + uni(0, 2);
    const int density = uni(5, 95);
    const bool multi = iter % 5 == 0;
    const size_t bytes = static_cast<size_t>(w) * h;
    const size_t mapped = (bytes + pageBytes - 1) / pageBytes * pageBytes + pageBytes;
    void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t* guard = static_cast<uint8_t*>(m) + mapped - pageBytes;
    ASSERT_EQ(mprotect(guard, pageBytes, PROT_NONE), 0);
    uint8_t* d = guard - bytes;
    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(uni(0, 99) < density ? (multi ? uni(1, 3) : 1) : 0);
    PointSet s;
    const int n = iter % 9 == 0 ? 70000 : uni(1, 1500);
    if (iter % 3 == 0) {
      for (int i = 0; i < n; ++i) s.add(i % bw, (i / bw) % bh);  // row after row, dense
    } else {
      for (int i = 0; i < n; ++i) s.add(uni(0, bw - 1), uni(0, bh - 1));
    }
    s.add(bw - 1, bh - 1);
    const int64_t x1 = w - bw + 1, x0 = std::max<int64_t>(0, x1 - D);
    const int64_t y1 = h - bh + 1, y0 = std::max<int64_t>(0, y1 - rows);
    int32_t fa[2] = {0, 0}, ra[2] = {0, 0};
    const uint32_t n32 = static_cast<uint32_t>(s.x.size());
    const uint32_t fc = modelCompareExactCase(d, s.y.data(), s.x.data(), n32, w, y0, y1, x0, x1, fa);
    const uint32_t rc = ref::modelCompareExactCase(d, s.y.data(), s.x.data(), n32, w, y0, y1, x0, x1, ra);
    // The unclamped kernel: the same window, one reaching off the page on any side, and
    // windows up to 34 across (two lane vectors a row).
    const int64_t ux0 = x0 + uni(-20, 20), uy0 = y0 + uni(-12, 12), uD = uni(1, 34);
    const int64_t wins[][4] = {{x0, x1, y0, y1}, {ux0, ux0 + uD, uy0, uy0 + rows}, {x1 - uD, x1, y0, y1}};
    std::vector<std::array<uint32_t, 6>> unclamped;
    for (const auto& win : wins) {
      int32_t ua[2] = {0, 0}, va[2] = {0, 0};
      const uint32_t uc =
          modelCompareExactNolimitCase(d, s.y.data(), s.x.data(), n32, w, h, win[2], win[3], win[0], win[1], ua);
      const uint32_t vc =
          ref::modelCompareExactNolimitCase(d, s.y.data(), s.x.data(), n32, w, h, win[2], win[3], win[0], win[1], va);
      unclamped.push_back({uc, vc, uint32_t(ua[0]), uint32_t(va[0]), uint32_t(ua[1]), uint32_t(va[1])});
    }
    munmap(m, mapped);
    ASSERT_EQ(fc, rc) << "iter " << iter << " D " << D << " rows " << rows;
    ASSERT_EQ(fa[0], ra[0]) << "iter " << iter;
    ASSERT_EQ(fa[1], ra[1]) << "iter " << iter;
    for (size_t k = 0; k < unclamped.size(); ++k) {
      const auto& u = unclamped[k];
      ASSERT_EQ(u[0], u[1]) << "unclamped iter " << iter << " window " << k;
      ASSERT_EQ(u[2], u[3]) << "unclamped iter " << iter << " window " << k;
      ASSERT_EQ(u[4], u[5]) << "unclamped iter " << iter << " window " << k;
    }
  }
}

// The clamped coarse kernel takes rows wider than 128 shifts 128 counters at a time; its
// checks at n/4 and n/2 must still see the whole row, counts at and just above each bound,
// with the ink before and after the first 128 shifts.
TEST(ModelCompare, CoarseChecksOnWideRowsSeeTheWholeRow) {
  PointSet column;
  for (int y = 0; y < 100; ++y) column.add(0, y);  // checks after points 25 (at most 5) and 50 (at most 30)
  struct Case {
    int inkRows;
    uint32_t count;
  } cases[] = {{5, 5}, {6, 6}, {30, 30}, {31, 71}};
  for (int col : {5, 127, 128, 170, 199}) {
    for (const Case& c : cases) {
      Page01 page(230, 100);
      for (int y = 0; y < c.inkRows; ++y) page.set(col, y);
      for (int y = 60; y < 100; ++y) page.set(col, y);
      for (Kernel f : {kCoarseKernels[0].fast, kCoarseKernels[0].ref}) {
        const KernelResult r = run(f, page, column, 0, 200, 0, 1);
        EXPECT_EQ(r.count, c.count) << "column " << col << " ink rows " << c.inkRows;
        EXPECT_EQ(r.dx, col);
      }
    }
  }
}

TEST(ModelCompare, EveryTaskRepliesExactlyOnce) {
  PointSet set;
  set.add(1, 1);
  Page01 page(10, 10);
  page.set(4, 5);
  BoundedQueue<compareChanInfo> q(8);
  modelCompareCoarse(q, 1, page.d, 10, 10, {0, 5, 0, 5}, set.view());
  modelCompareCoarseNolimit(q, 2, page.d, 10, 10, {0, 5, 0, 5}, set.view());
  modelCompareExact(q, 3, page.d, 10, 10, {0, 5, 0, 5}, set.view());
  modelCompareExactNolimit(q, 4, page.d, 10, 10, {0, 5, 0, 5}, set.view());
  // Faulty input still answers.
  modelCompareExactNolimit(q, 5, GrayMatrix{}, 10, 10, {0, 5, 0, 5}, set.view());
  ASSERT_EQ(q.size(), 5u);
  for (int64_t id = 1; id <= 5; ++id) {
    const compareChanInfo r = *q.tryTake();
    EXPECT_EQ(r.modelID, id);
    EXPECT_FLOAT_EQ(r.valueOut, id == 5 ? 0.0f : 1.0f);
    if (id < 5) {
      EXPECT_EQ(r.xIdx, 3);
      EXPECT_EQ(r.yIdx, 4);
    }
  }
}

}  // namespace
}  // namespace pw
