// The search family shared by the print-scale search and the page matching: candidate
// lists, the alternating walk, the early-stop rule, best-three picks with their tie rule,
// the batched coarse and exact turn searches over one 0/1 ink page, the grouped walk that
// scores a row's candidates side by side yet gives the in-order walk's values, and the
// scaled pages of a scale walk (made once, read ahead, the best rows' kept).
//
// Comparisons run as tasks on the work-stealing pool; their results are matched to
// candidates by position, never by arrival, so a search gives the same answer on every run
// and every core count. A comparison that faults counts as value 0.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "bands.h"
#include "model_view.h"
#include "types.h"

namespace pw::regcore {

// centre, centre + step, centre - step, centre + 2 step, ... up to centre +- reach.
std::vector<int> alternatingOffsets(int centre, int step, int reach);

// Positions 0, 3, 4, 7, 8, 11, 12, ... below n: every second entry of an alternating list.
std::vector<size_t> walkPositions(size_t n);

// The early-stop rule of a walk: from the fourth value on, stop when the current and the
// previous value are both below best - 0.2 with best >= 0.6, or below best - 0.1 with
// best >= 0.9. The running best includes the value just added.
class WalkStop {
 public:
  // Adds the next value; true when the walk ends after it.
  bool add(float v);
  float best() const { return best_; }

 private:
  float best_ = 0;
  float prev_ = 0;
  size_t count_ = 0;
};

// The batch form of the rule: best above 0.6 (strictly) and both values below best - 0.2,
// or best above 0.9 and both below best - 0.1.
bool batchStop(float best, float a, float b);

// A shift window [x from, x to, y from, y to] (upper bounds excluded).
using Window = std::array<int64_t, 4>;

enum class Kernel { Coarse, CoarseNolimit, Exact, ExactNolimit };

// The 0/1 ink page the kernels read, with the band count (the run context's multiCaseNum) that
// the searches over it split their work by.
struct InkPage {
  const std::vector<uint8_t>* data = nullptr;
  int width = 0;
  int height = 0;
  int bands;
};

struct CompareJob {
  Kernel kernel = Kernel::Coarse;
  std::optional<FeatureSet> set;  // no set: value 0 without running a kernel
  Window window{0, 0, 0, 0};
};

struct CompareResult {
  float value = 0;  // matched share of the set's points; never NaN
  int x = 0;
  int y = 0;
};

// Runs the jobs side by side and returns the results in job order. When there are fewer
// jobs than about two per core, each job's rows of shifts are split into bands run as
// tasks of their own; the answer is the one of the whole comparison.
std::vector<CompareResult> compareAll(const InkPage& page, const std::vector<CompareJob>& jobs);

// One comparison with its rows of shifts split into `parts` windows scored side by side.
// Each row of shifts is scored on its own and the earliest best shift wins, so the answer
// is the one of a single comparison over the whole window.
CompareResult compareRows(const InkPage& page, const CompareJob& job, int parts);

// Walks the jobs in batches of `batch`, testing batchStop on the last two positions of
// each full batch (positions before the first job do not count); once no full batch is
// left the rest runs as one batch without a test. Results of jobs never run are empty.
std::vector<std::optional<CompareResult>> batchedWalk(const InkPage& page, const std::vector<CompareJob>& jobs,
                                                      size_t batch);

// Batch size of the turn searches: the band count of the worker (at least 1).
size_t turnBatchSize(int bands);

// One turn candidate's outcome.
struct TurnMatch {
  float value = 0;
  int turn = 0;  // index into the model's turn table
  int x = 0;
  int y = 0;
};

// The coarse turn search: walks the given turn list at walkPositions in batches with the
// stop rule, keeps the three best turns, refines each with the turns two table places
// before and after it when the list holds them, and returns the best of those (the earlier
// met on a tie). Value 0 and [0, 0, 0] when nothing scored above 0.
TurnMatch coarseTurnSearch(const InkPage& page, const std::vector<int>& turnList,
                           const std::function<CompareJob(int turn)>& jobFor);

// The exact turn search: every turn of the list at once; the best value wins, the earlier
// list position on a tie. Without any value above 0 the result keeps the turn of value 0
// (else the first of the list) at the start point, with value 0.
TurnMatch exactTurnSearch(const InkPage& page, const std::vector<int>& turnList,
                          const std::function<CompareJob(int turn)>& jobFor, const std::vector<int16_t>& angles,
                          std::array<int, 2> start);

// Best-three pick over a table keyed by K, scanned in ascending key order, a later entry
// with an equal value replacing an earlier one. Each pick's value is set to 0 in the table
// and no entry is picked twice. accept(rank, value) decides whether a pick is kept.
template <class K>
std::vector<std::pair<K, float>> pickBest(std::map<K, float>& table, int count,
                                          const std::function<bool(int rank, float value)>& accept) {
  std::vector<std::pair<K, float>> out;
  std::vector<K> picked;
  for (int rank = 0; rank < count; ++rank) {
    auto best = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
      bool seen = false;
      for (const K& k : picked) seen = seen || k == it->first;
      if (seen) continue;
      if (best == table.end() || it->second >= best->second) best = it;
    }
    if (best == table.end()) break;
    const float v = best->second;
    best->second = 0;
    picked.push_back(best->first);
    if (accept(rank, v)) out.emplace_back(best->first, v);
  }
  return out;
}

// Turn indices of the values v0, v0 + 1, v0 - 1, v0 + 2, ... (tenths of a degree) that the
// table holds, from the table's largest to its smallest value.
std::vector<int> turnsOutwardFrom(const std::vector<int16_t>& angles, int v0);

// Indices of the table values first .. last in that order (values the table lacks skipped).
std::vector<int> turnsOfValues(const std::vector<int16_t>& angles, int first, int last);

// Index of the first table entry holding v.
std::optional<int> indexOfValue(const std::vector<int16_t>& angles, int v);

// Walks candidates 0 .. n-1 in order, scoring them a few at a time side by side: `first` in
// the first group, `later` in each one after. score(k) scores candidate k with the search
// state as it stands, and stateNow() names that state; take(k, r) receives the values in
// order, may change the state, and returns true to end the walk. When the state has changed
// since a group was scored, the group's candidates not yet taken are scored again, so every
// value is the one an in-order walk gives. A candidate known(k) holds is taken as it is,
// never scored. Values scored past the end of the walk are dropped unseen.
template <class R>
void walkInGroups(size_t n, size_t first, size_t later, const std::function<R(size_t k)>& score,
                  const std::function<bool(size_t k, const R& r)>& take,
                  const std::function<int64_t()>& stateNow = nullptr,
                  const std::function<const R*(size_t k)>& known = nullptr) {
  auto knownAt = [&](size_t k) -> const R* { return known ? known(k) : nullptr; };
  for (size_t i = 0; i < n;) {
    const size_t g = std::min(std::max<size_t>(i == 0 ? first : later, 1), n - i);
    std::vector<R> scored(g);
    int64_t scoredWith = 0;
    auto scoreFrom = [&](size_t from) {
      scoredWith = stateNow ? stateNow() : 0;
      std::vector<std::function<void()>> jobs;
      for (size_t k = from; k < g; ++k) {
        if (knownAt(i + k) == nullptr) jobs.emplace_back([&, k] { scored[k] = score(i + k); });
      }
      runParallel(jobs);
    };
    scoreFrom(0);
    for (size_t k = 0; k < g; ++k) {
      R r;
      if (const R* v = knownAt(i + k)) {
        r = *v;
      } else {
        if (stateNow && stateNow() != scoredWith) scoreFrom(k);
        r = scored[k];
      }
      if (take(i + k, r)) return;
    }
    i += g;
  }
}

// One row of a scale walk: the offsets at walkPositions with the early stop (WalkStop),
// four scored side by side first and two at a time after (no walk stops before its fourth
// value). score, take, stateNow and known are walkInGroups' for offset t; take returns
// nothing, the stop rule ends the row. Returns the row's best value (0 for none).
template <class R>
float walkRow(const std::vector<int>& offsets, const std::function<R(int t)>& score,
              const std::function<void(int t, const R& r)>& take, const std::function<int64_t()>& stateNow = nullptr,
              const std::function<const R*(int t)>& known = nullptr) {
  const std::vector<size_t> pos = walkPositions(offsets.size());
  WalkStop stop;
  std::function<const R*(size_t)> knownAt;
  if (known) knownAt = [&](size_t k) { return known(offsets[pos[k]]); };
  walkInGroups<R>(
      pos.size(), 4, 2, [&](size_t k) { return score(offsets[pos[k]]); },
      [&](size_t k, const R& r) {
        take(offsets[pos[k]], r);
        return stop.add(r.value);
      },
      stateNow, knownAt);
  return stop.best();
}

// A page resized by one scale offset, as the 0/1 ink map the kernels read.
struct ScaledPage {
  GrayMatrix ink;
  int width = 0;
  int height = 0;
};

// The scaled pages of one page's scale walk. Each scale's page is made once; reaching a
// walk scale whose page is not made yet also makes the next few scales' pages side by
// side, since scaling does not depend on what the search finds. Pages of rows that ended
// are kept only for the `keep` best rows (the ones a later pass may come back to); the
// others are made again if asked for.
class ScaleWalk {
 public:
  // Makes the page of scale offset s; nothing when it cannot be made.
  using Make = std::function<std::optional<ScaledPage>(int s)>;

  ScaleWalk(std::vector<int> scales, Make make, size_t keep = 3, size_t ahead = 4);
  ~ScaleWalk();
  ScaleWalk(const ScaleWalk&) = delete;
  ScaleWalk& operator=(const ScaleWalk&) = delete;

  // The page of the walk's scale at position i, reading ahead from there.
  const ScaledPage* walkPage(size_t i);
  // The page of any scale offset; null when it cannot be made.
  const ScaledPage* page(int s);
  // The row of scale s ended with value `best`: keeps the pages of the best rows only (the
  // earliest scale goes first among equals).
  void rowDone(int s, float best);
  // The walk is over: pages made ahead that it never reached are dropped.
  void endWalk();
  // Drops every page.
  void release();

 private:
  void readAhead(size_t from);

  std::vector<int> scales_;
  Make make_;
  size_t keep_;
  size_t ahead_;
  std::map<int, ScaledPage> kept_;
  std::map<int, std::optional<ScaledPage>> madeAhead_;
  std::map<int, float> rowBest_;
};

}  // namespace pw::regcore
