// The search family shared by the print-scale search and the page matching: candidate
// lists, the alternating walk, the early-stop rule, best-three picks with their tie rule,
// and the batched coarse and exact turn searches over one 0/1 ink page.
//
// Comparisons run as tasks on the work-stealing pool; their results are matched to
// candidates by position, never by arrival, so a search gives the same answer on every run
// and every core count. A comparison that faults counts as value 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "model_view.h"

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

// The 0/1 ink page the kernels read.
struct InkPage {
  const std::vector<uint8_t>* data = nullptr;
  int width = 0;
  int height = 0;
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

// Batch size of the turn searches: the band count of the worker.
size_t turnBatchSize();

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

}  // namespace pw::regcore
