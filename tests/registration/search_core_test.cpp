// The search family shared by the print-scale search and the page matching: candidate
// lists, the walk, the early-stop rules, best-three picks and the turn searches, on ink
// pages whose scores are set by construction.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>

#include "bands.h"
#include "model_tables.h"
#include "search_core.h"
#include "types.h"

namespace pw::regcore {
namespace {

TEST(SearchLists, AlternatingOffsetsAndWalk) {
  EXPECT_EQ(alternatingOffsets(0, 10, 20), (std::vector<int>{0, 10, -10, 20, -20}));
  EXPECT_EQ(alternatingOffsets(95, 5, 10), (std::vector<int>{95, 100, 90, 105, 85}));
  EXPECT_EQ(alternatingOffsets(0, 5, 100).size(), 41u);
  EXPECT_EQ(alternatingOffsets(7, 5, 0), (std::vector<int>{7}));
  EXPECT_EQ(walkPositions(9), (std::vector<size_t>{0, 3, 4, 7, 8}));
  EXPECT_EQ(walkPositions(41).size(), 21u);  // x-to-y offsets 0, +-2d, ... of a 41-entry list
  EXPECT_EQ(walkPositions(21).size(), 11u);
  EXPECT_EQ(walkPositions(401).size(), 201u);
  EXPECT_TRUE(walkPositions(0).empty());
}

TEST(SearchLists, TurnOrders) {
  const std::vector<int16_t> angles = makeAngles(401);
  const std::vector<int> from0 = turnsOutwardFrom(angles, 0);
  ASSERT_EQ(from0.size(), 401u);
  for (size_t k = 0; k < from0.size(); ++k) EXPECT_EQ(from0[k], static_cast<int>(k));
  // Values beyond the table's ends are left out, the others follow v, v+1, v-1, ...
  const std::vector<int> from198 = turnsOutwardFrom(angles, 198);
  ASSERT_EQ(from198.size(), 401u);
  std::vector<int> head;
  for (size_t k = 0; k < 6; ++k) head.push_back(angles[static_cast<size_t>(from198[k])]);
  EXPECT_EQ(head, (std::vector<int>{198, 199, 197, 200, 196, 195}));
  EXPECT_EQ(angles[static_cast<size_t>(from198.back())], -200);

  std::vector<int> exact;
  for (int k : turnsOfValues(angles, -5, 5)) exact.push_back(angles[static_cast<size_t>(k)]);
  EXPECT_EQ(exact, (std::vector<int>{-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(indexOfValue(angles, -3), 6);
  EXPECT_FALSE(indexOfValue(angles, 201).has_value());
}

TEST(SearchStop, WalkRule) {
  struct Case {
    std::vector<float> values;
    int stopsAfter;  // 1-based count of the value after which the walk ends; 0 never
  };
  const Case cases[] = {
      {{0.95f, 0.5f, 0.5f, 0.5f, 0.5f}, 4},       // never before the fourth value
      {{0.95f, 0.1f, 0.1f}, 0},                   // three values only
      {{0.5f, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f}, 0},  // a best below 0.6 never stops
      {{0.6f, 0.3f, 0.3f, 0.3f}, 4},              // best exactly 0.6 counts
      {{0.7f, 0.45f, 0.6f, 0.49f, 0.48f}, 5},     // both of the last two must be low
      {{0.92f, 0.85f, 0.79f, 0.78f}, 4},          // best 0.9 or more: 0.1 below it is enough
      {{0.85f, 0.75f, 0.70f, 0.70f, 0.70f}, 0},   // best below 0.9 needs 0.2
  };
  for (const Case& c : cases) {
    WalkStop w;
    int stopped = 0;
    for (size_t i = 0; i < c.values.size() && stopped == 0; ++i) {
      if (w.add(c.values[i])) stopped = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(stopped, c.stopsAfter) << "first value " << c.values[0];
  }
  EXPECT_FALSE(batchStop(0.6f, 0.0f, 0.0f));  // strictly above 0.6
  EXPECT_TRUE(batchStop(0.61f, 0.4f, 0.4f));
  EXPECT_TRUE(batchStop(0.95f, 0.80f, 0.84f));
  EXPECT_FALSE(batchStop(0.95f, 0.80f, 0.86f));
  EXPECT_FALSE(batchStop(0.9f, 0.75f, 0.75f));  // 0.9 is not above 0.9, and 0.75 is within 0.2
  EXPECT_TRUE(batchStop(0.91f, 0.80f, 0.80f));
}

// An ink page whose left half is ink, and point sets that score k/n there: k points on ink,
// the others on white, compared at the single shift (0, 0).
class ScoredSets {
 public:
  ScoredSets() : ink_(static_cast<size_t>(kW) * kH, 0) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW / 2; ++x) ink_[static_cast<size_t>(y) * kW + x] = 1;
    }
  }
  InkPage page() const { return InkPage{&ink_, kW, kH, multiCaseNum.get()}; }
  // A set of 100 points scoring value (in hundredths).
  FeatureSet set(int hundredths) {
    xs_.emplace_back();
    ys_.emplace_back();
    for (int i = 0; i < 100; ++i) {
      xs_.back().push_back(static_cast<uint16_t>(i < hundredths ? 2 + i % 40 : kW / 2 + 2 + i % 40));
      ys_.back().push_back(static_cast<uint16_t>(1 + i / 40));
    }
    return FeatureSet::fromLists(xs_.back(), ys_.back(), {0, 1, 0, 1});
  }
  CompareJob job(int hundredths, Kernel k = Kernel::Coarse) {
    CompareJob j;
    j.kernel = k;
    j.set = set(hundredths);
    j.window = {0, 1, 0, 1};
    return j;
  }
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it

 private:
  static constexpr int kW = 100, kH = 10;
  GrayMatrix ink_;
  std::deque<std::vector<uint16_t>> xs_, ys_;
};

TEST(SearchBatches, CompareAllScoresBySetAndPosition) {
  ScoredSets s;
  std::vector<CompareJob> jobs{s.job(30), s.job(100, Kernel::CoarseNolimit), s.job(0, Kernel::Exact),
                               s.job(55, Kernel::ExactNolimit), CompareJob{}};
  std::vector<CompareResult> r = compareAll(s.page(), jobs);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_FLOAT_EQ(r[0].value, 0.30f);
  EXPECT_FLOAT_EQ(r[1].value, 1.00f);
  EXPECT_FLOAT_EQ(r[2].value, 0.00f);
  EXPECT_FLOAT_EQ(r[3].value, 0.55f);
  EXPECT_FLOAT_EQ(r[4].value, 0.00f);  // no set: no kernel, value 0
  // An empty set (0/0) counts as no match rather than NaN.
  std::vector<uint16_t> none;
  CompareJob empty;
  empty.set = FeatureSet::fromLists(none, none, {0, 1, 0, 1});
  empty.window = {0, 1, 0, 1};
  EXPECT_EQ(compareAll(s.page(), {empty})[0].value, 0.0f);
}

TEST(SearchBatches, StopAfterAFullBatchOnly) {
  ScoredSets s;
  // Batch of 8 with best 0.95 and positions 7 and 8 at 0.80 and 0.84: the walk ends there.
  std::vector<CompareJob> jobs;
  for (int v : {10, 95, 20, 30, 40, 50, 80, 84, 99, 99, 99}) jobs.push_back(s.job(v));
  auto r = batchedWalk(s.page(), jobs, 8);
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(r[i].has_value()) << i;
  for (size_t i = 8; i < r.size(); ++i) EXPECT_FALSE(r[i].has_value()) << i;

  // 0.86 in the last position keeps the walk going; the two left over run without a test.
  jobs[7] = s.job(86);
  r = batchedWalk(s.page(), jobs, 8);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(r[i].has_value()) << i;

  // The remainder is never tested: with batches of 4 the third batch is short.
  std::vector<CompareJob> ten;
  for (int v : {95, 96, 94, 97, 95, 96, 94, 97, 10, 10}) ten.push_back(s.job(v));
  r = batchedWalk(s.page(), ten, 4);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(r[i].has_value()) << i;

  // One candidate per batch: the first batch has no second value, later ones test the
  // value before them.
  std::vector<CompareJob> single;
  for (int v : {95, 10, 10, 99, 99}) single.push_back(s.job(v));
  r = batchedWalk(s.page(), single, 1);
  EXPECT_TRUE(r[2].has_value());
  EXPECT_FALSE(r[3].has_value());
}

TEST(SearchBatches, SplitRowsGiveTheSingleComparisonsAnswer) {
  // A page of scattered ink and a set of scattered points: many shifts score, with ties.
  const int W = 90, H = 70;
  GrayMatrix ink(static_cast<size_t>(W) * H, 0);
  uint32_t r = 12345;
  auto next = [&] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7fff; };
  for (uint8_t& v : ink) v = next() % 3 == 0 ? 1 : 0;
  std::vector<uint16_t> xs, ys;
  for (int i = 0; i < 300; ++i) {
    xs.push_back(static_cast<uint16_t>(next() % 40));
    ys.push_back(static_cast<uint16_t>(next() % 30));
  }
  const pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  const InkPage page{&ink, W, H, multiCaseNum.get()};
  for (Kernel k : {Kernel::Coarse, Kernel::CoarseNolimit, Kernel::Exact, Kernel::ExactNolimit}) {
    for (Window w : {Window{0, 50, 0, 40}, Window{-5, 37, -8, 45}, Window{3, 4, 2, 3}}) {
      CompareJob job;
      job.kernel = k;
      job.set = FeatureSet::fromLists(xs, ys, {0, 41, 0, 31});
      job.window = w;
      const CompareResult one = compareAll(page, {job})[0];
      for (int parts : {2, 3, 8, 64}) {
        const CompareResult split = compareRows(page, job, parts);
        EXPECT_EQ(split.value, one.value) << static_cast<int>(k) << " parts " << parts;
        EXPECT_EQ(split.x, one.x);
        EXPECT_EQ(split.y, one.y);
      }
    }
  }
}

TEST(SearchPicks, BestThreeLaterEqualWins) {
  std::map<int, float> t{{-10, 0.5f}, {0, 0.9f}, {5, 0.9f}, {10, 0.2f}, {15, 0.0f}};
  auto picks = pickBest<int>(t, 3, [](int, float v) { return v > 0.0f; });
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].first, 5);  // the later of two equal values
  EXPECT_EQ(picks[1].first, 0);
  EXPECT_EQ(picks[2].first, -10);
  EXPECT_EQ(t[5], 0.0f);  // picked values are cleared in the table

  // No entry twice, even when the table runs short; rejected picks are cleared all the same.
  std::map<int, float> two{{1, 0.0f}, {2, 0.0f}};
  auto firstOnly = pickBest<int>(two, 3, [](int rank, float v) { return rank == 0 || v > 0.0f; });
  ASSERT_EQ(firstOnly.size(), 1u);
  EXPECT_EQ(firstOnly[0].first, 2);
}

TEST(TurnSearch, CoarseWalksRefinesAndPicks) {
  ScoredSets s;
  const std::vector<int16_t> angles = makeAngles(401);
  std::vector<int> list;
  for (int k = 0; k <= 40; ++k) list.push_back(k);
  std::map<int, int> score;  // turn index -> hundredths
  for (int k = 0; k <= 40; ++k) score[k] = 10;
  // Walked values stay at or below 0.6, so no batch ends the walk.
  score[0] = 55;   // best walked turn: turn 0, whose refinement is index 2 only
  score[2] = 75;   // -0.1 degree, reached only by the refinement
  score[11] = 50;  // +0.6: second best walked turn, refined by 9 and 13
  score[9] = 75;   // equal to index 2's value but met later
  std::mutex m;
  std::vector<int> asked;
  auto jobFor = [&](int turn) {
    std::lock_guard lk(m);
    asked.push_back(turn);
    return s.job(score[turn]);
  };
  s.multiCaseNum.set(4);
  TurnMatch r = coarseTurnSearch(s.page(), list, jobFor);
  EXPECT_EQ(r.turn, 2);
  EXPECT_FLOAT_EQ(r.value, 0.75f);
  std::set<int> refined(asked.begin(), asked.end());
  std::set<int> walked;
  for (size_t p : walkPositions(list.size())) walked.insert(list[p]);
  for (int t : walked) refined.erase(t);
  // The third best walked turn is one of the 0.10 entries (the last of them, index 40,
  // by the tie rule), whose only neighbour in the list is index 38.
  EXPECT_EQ(refined, (std::set<int>{2, 9, 13, 38}));
  s.multiCaseNum.set(8);
}

TEST(TurnSearch, CoarseWithoutAnyMatchIsAllZero) {
  ScoredSets s;
  std::vector<int> list{0, 1, 2, 3, 4, 5, 6};
  TurnMatch r = coarseTurnSearch(s.page(), list, [&](int) { return s.job(0); });
  EXPECT_EQ(r.value, 0.0f);
  EXPECT_EQ(r.turn, 0);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
}

TEST(TurnSearch, ExactTiesAndNoMatch) {
  ScoredSets s;
  const std::vector<int16_t> angles = makeAngles(401);
  const std::vector<int> list = turnsOfValues(angles, -5, 5);
  std::map<int, int> score;
  for (int k : list) score[k] = 20;
  score[list[3]] = 80;
  score[list[8]] = 80;
  TurnMatch r = exactTurnSearch(s.page(), list, [&](int t) { return s.job(score[t]); }, angles, {7, 9});
  EXPECT_EQ(r.turn, list[3]);  // the earlier list position wins a tie
  EXPECT_FLOAT_EQ(r.value, 0.8f);

  r = exactTurnSearch(s.page(), list, [&](int) { return s.job(0); }, angles, {7, 9});
  EXPECT_EQ(r.value, 0.0f);
  EXPECT_EQ(angles[static_cast<size_t>(r.turn)], 0);  // no turn better than none
  EXPECT_EQ(r.x, 7);
  EXPECT_EQ(r.y, 9);
}

// A value that depends on the candidate and on the state the search has reached, as a
// coarse search's value depends on the best turn it starts from.
struct Valued {
  float value = 0;
  int state = -1;  // the state the value was scored with
};

float valueOf(size_t k, int state) {
  return static_cast<float>((k * 37 + static_cast<size_t>(state + 5) * 11) % 97) / 96.0f;
}

TEST(GroupedWalk, GivesTheValuesOfAnInOrderWalk) {
  struct Case {
    size_t n, first, later;
    std::set<size_t> known;  // candidates whose value is given, never scored
    float stopAt;            // the walk ends after a value at or above this
  };
  const Case cases[] = {
      {1, 4, 2, {}, 2.0f},         {9, 4, 2, {}, 2.0f},   {21, 4, 2, {}, 0.97f},  // ends mid-group
      {21, 4, 1, {2, 3, 7}, 2.0f}, {21, 1, 1, {0}, 2.0f}, {13, 3, 5, {4, 5, 6}, 0.9f}, {40, 4, 2, {1, 9, 10, 30}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " groups " << c.first << "/" << c.later);
    // A value above the best so far moves the state, as a better match moves the best turn.
    auto run = [&](bool grouped, std::vector<std::pair<size_t, Valued>>& taken, std::multiset<size_t>& scoredKs) {
      int state = -1;
      float best = 0;
      std::mutex m;
      std::map<size_t, Valued> known;
      for (size_t k : c.known) known[k] = Valued{0.5f, -7};
      auto score = [&](size_t k) {
        {
          std::lock_guard lk(m);
          scoredKs.insert(k);
        }
        return Valued{valueOf(k, state), state};
      };
      auto take = [&](size_t k, const Valued& r) {
        taken.emplace_back(k, r);
        if (r.value > best) {
          best = r.value;
          state = static_cast<int>(k);
        }
        return r.value >= c.stopAt;
      };
      auto knownAt = [&](size_t k) -> const Valued* {
        auto it = known.find(k);
        return it == known.end() ? nullptr : &it->second;
      };
      if (grouped) {
        walkInGroups<Valued>(
            c.n, c.first, c.later, score, take, [&] { return int64_t{state}; }, knownAt);
      } else {
        for (size_t k = 0; k < c.n; ++k) {
          const Valued* v = knownAt(k);
          if (take(k, v != nullptr ? *v : score(k))) break;
        }
      }
    };
    std::vector<std::pair<size_t, Valued>> inOrder, grouped;
    std::multiset<size_t> scoredInOrder, scoredGrouped;
    run(false, inOrder, scoredInOrder);
    run(true, grouped, scoredGrouped);
    ASSERT_EQ(grouped.size(), inOrder.size());
    for (size_t i = 0; i < inOrder.size(); ++i) {
      EXPECT_EQ(grouped[i].first, inOrder[i].first);
      EXPECT_EQ(grouped[i].second.value, inOrder[i].second.value);
      EXPECT_EQ(grouped[i].second.state, inOrder[i].second.state);
    }
    for (size_t k : c.known) EXPECT_EQ(scoredGrouped.count(k), 0u);
  }
}

TEST(GroupedWalk, RowWalksPositionsWithTheStopRule) {
  // Offsets 0, 10, -10, ...: the walk takes positions 0, 3, 4, 7, 8, ... and ends when the
  // stop rule says so; the row's best is returned.
  const std::vector<int> offsets = alternatingOffsets(0, 10, 100);
  const std::map<int, float> value{{0, 0.3f}, {20, 0.95f}, {-20, 0.9f}, {40, 0.88f}, {-40, 0.5f}, {60, 0.86f}};
  std::vector<int> taken;
  std::mutex m;
  std::vector<int> scored;
  const float best = walkRow<Valued>(
      offsets,
      [&](int t) {
        std::lock_guard lk(m);
        scored.push_back(t);
        auto it = value.find(t);
        return Valued{it == value.end() ? 0.1f : it->second, 0};
      },
      [&](int t, const Valued&) { taken.push_back(t); });
  // Values 0.3, 0.95, 0.9, 0.88, 0.5, 0.86, 0.1, 0.1: no two values in a row are below
  // 0.85 until the seventh and eighth.
  EXPECT_EQ(taken, (std::vector<int>{0, 20, -20, 40, -40, 60, -60, 80}));
  EXPECT_FLOAT_EQ(best, 0.95f);
  for (int t : scored) EXPECT_NE(std::find(offsets.begin(), offsets.end(), t), offsets.end());
  EXPECT_EQ(walkRow<Valued>(
                {}, [](int) { return Valued{}; }, [](int, const Valued&) {}),
            0.0f);
}

TEST(ScaleWalkPages, MadeOnceAheadAndKeptForTheBestRows) {
  std::mutex m;
  std::map<int, int> made;  // scale -> times made
  std::set<int> failing{15};
  ScaleWalk walk({0, 5, -5, 10, -10, 15, -15}, [&](int s) -> std::optional<ScaledPage> {
    {
      std::lock_guard lk(m);
      ++made[s];
    }
    if (failing.count(s) != 0) return std::nullopt;
    ScaledPage p;
    p.width = 100 + s;
    p.height = 1;
    return p;
  });
  // Reaching the first scale makes the next three with it.
  const ScaledPage* p0 = walk.walkPage(0);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(p0->width, 100);
  EXPECT_EQ(made, (std::map<int, int>{{0, 1}, {5, 1}, {-5, 1}, {10, 1}}));
  walk.rowDone(0, 0.4f);
  ASSERT_NE(walk.walkPage(1), nullptr);
  walk.rowDone(5, 0.9f);
  ASSERT_NE(walk.walkPage(2), nullptr);
  walk.rowDone(-5, 0.2f);
  ASSERT_NE(walk.walkPage(3), nullptr);
  walk.rowDone(10, 0.6f);  // four pages held: the worst row's (-5) goes
  EXPECT_EQ(made.size(), 4u);
  // The fifth scale reads ahead again; a page that cannot be made is null, and made again
  // when asked for again.
  ASSERT_NE(walk.walkPage(4), nullptr);
  EXPECT_EQ(made, (std::map<int, int>{{0, 1}, {5, 1}, {-5, 1}, {10, 1}, {-10, 1}, {15, 1}, {-15, 1}}));
  walk.rowDone(-10, 0.1f);
  EXPECT_EQ(walk.walkPage(5), nullptr);
  EXPECT_EQ(made[15], 1);
  EXPECT_EQ(walk.page(15), nullptr);
  EXPECT_EQ(made[15], 2);
  walk.rowDone(15, 0.0f);
  walk.endWalk();  // -15 was made ahead but never reached
  // Kept: the three best rows. Dropped pages are made again.
  for (int s : {5, 10, 0}) ASSERT_NE(walk.page(s), nullptr);
  EXPECT_EQ(made[5] + made[10] + made[0], 3);
  ASSERT_NE(walk.page(-5), nullptr);
  EXPECT_EQ(made[-5], 2);
  ASSERT_NE(walk.page(-15), nullptr);
  EXPECT_EQ(made[-15], 2);
  EXPECT_EQ(walk.page(-15)->width, 85);
  EXPECT_EQ(made[-15], 2);  // kept once made
  walk.release();
  ASSERT_NE(walk.page(5), nullptr);
  EXPECT_EQ(made[5], 2);
}

}  // namespace
}  // namespace pw::regcore
