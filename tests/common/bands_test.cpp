/*
 * Checks how rows are split into bands and how runBands works through them. The bounds are tested
 * as plain numbers, then the callback records what each band was given, and a throwing band shows
 * when the error comes back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "bands.h"

TEST(Bands, BoundsTable) {
  // 1001 / 8 is 125 with one row over, which the last band takes: 875 to 1001.
  EXPECT_EQ(pw::bandBounds(1001, 8), (std::vector<int>{0, 125, 250, 375, 500, 625, 750, 875, 1001}));
  // Fewer rows than bands gives one band per row, so no band is empty.
  EXPECT_EQ(pw::bandBounds(3, 8), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(pw::bandBounds(0, 8).empty());
  EXPECT_EQ(pw::bandBounds(5, 1), (std::vector<int>{0, 5}));
  EXPECT_EQ(pw::bandBounds(5, 0), (std::vector<int>{0, 5}));
}

TEST(Bands, RunBandsCoversEveryRowOnce) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  multiCaseNum.set(8);
  std::vector<std::atomic<int>> hits(1001);
  std::mutex m;
  std::vector<std::pair<int, int>> seen;
  pw::runBands(1001, multiCaseNum.get(), [&](int b, int e) {
    for (int y = b; y < e; ++y) hits[static_cast<size_t>(y)]++;
    // The counters are atomic, but the shared vector needs the lock when bands run at the same
    // time.
    std::lock_guard lk(m);
    seen.emplace_back(b, e);
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  EXPECT_EQ(seen.size(), 8u);
  int calls = 0;
  pw::runBands(0, multiCaseNum.get(), [&](int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Bands, FaultInABandIsRethrownAfterAllEnd) {
  std::atomic<int> ended{0};
  EXPECT_THROW(pw::runBands(16, 4,
                            [&](int b, int) {
                              // Counted before the throw, so the failing band is among the four.
                              ended++;
                              if (b == 0) throw std::runtime_error("band");
                            }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 4);
}

TEST(Bands, MultiCaseNumAtLeastOne) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  multiCaseNum.set(0);
  EXPECT_EQ(multiCaseNum.get(), 1);
  multiCaseNum.set(8);
  EXPECT_GE(pw::processorCount(), 1);
}
