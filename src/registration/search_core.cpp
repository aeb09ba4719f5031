/*
 * Scores feature sets against an ink page and searches turns and scales with those scores. Jobs
 * pass through compareAll or batchedWalk to parallel tasks, where runOne picks the kernel; a
 * comparison that throws or has no set scores 0. Results come back in job order, which matters
 * because the earliest best value wins a tie. ScaleWalk supplies the scaled pages: walkPage
 * fetches one, rowDone records its score and drops surplus pages, and a pointer to a dropped page
 * must not be used again.
 */
#include "search_core.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "bands.h"
#include "compare.h"
#include "log.h"
#include "scratch_page.h"

namespace pw::regcore {

// Centre 100, step 5 and reach 12 give 100, 105, 95, 110, 90. A step of 0 would never end the
// loop, so then only the centre is returned.
std::vector<int> alternatingOffsets(int centre, int step, int reach) {
  std::vector<int> out{centre};
  if (step <= 0) return out;
  for (int k = step; k <= reach; k += step) {
    out.push_back(centre + k);
    out.push_back(centre - k);
  }
  return out;
}

// Visits 0, 3, 4, 7, 8, 11 and so on, leaving out the two middle places of each group of four. In
// a list of consecutive turn indices, the steps of 2 in coarseTurnSearch land exactly on places
// left out here.
std::vector<size_t> walkPositions(size_t n) {
  std::vector<size_t> out;
  for (size_t p = 0; p < n;) {
    out.push_back(p);
    p += (p % 4 == 0) ? 3 : 1;
  }
  return out;
}

// Asks to stop, from the fourth value on, once the last two values both lie well below the best.
// For 0.5, 0.7, 0.45, 0.4 the fourth call returns true, as both drops exceed 0.2; from a best of
// 0.9 a drop of more than 0.1 is enough.
bool WalkStop::add(float v) {
  if (v > best_) best_ = v;
  const float prev = prev_;
  prev_ = v;
  ++count_;
  if (count_ < 4) return false;
  return (best_ >= 0.6f && v < best_ - 0.2f && prev < best_ - 0.2f) ||
         (best_ >= 0.9f && v < best_ - 0.1f && prev < best_ - 0.1f);
}

bool batchStop(float best, float a, float b) {
  return (best > 0.6f && a < best - 0.2f && b < best - 0.2f) || (best > 0.9f && a < best - 0.1f && b < best - 0.1f);
}

namespace {

compareChanInfo runKernel(const InkPage& page, const CompareJob& job) {
  switch (job.kernel) {
    case Kernel::Coarse:
      return compareCoarse(0, *page.data, page.width, page.height, job.window, *job.set);
    case Kernel::CoarseNolimit:
      return compareCoarseNolimit(0, *page.data, page.width, page.height, job.window, *job.set);
    case Kernel::Exact:
      return compareExact(0, *page.data, page.width, page.height, job.window, *job.set);
    case Kernel::ExactNolimit:
      break;
  }
  return compareExactNolimit(0, *page.data, page.width, page.height, job.window, *job.set);
}

CompareResult runOne(const InkPage& page, const CompareJob& job) {
  if (!job.set || page.data == nullptr) return CompareResult{};
  try {
    compareChanInfo c = runKernel(page, job);
    CompareResult r;
    // An empty set gives 0/0: it matches nothing.
    r.value = std::isfinite(c.valueOut) ? c.valueOut : 0.0f;
    r.x = static_cast<int>(c.xIdx);
    r.y = static_cast<int>(c.yIdx);
    return r;
  } catch (const std::exception& e) {
    Println("比较任务异常:", e.what());
  } catch (...) {
    Println("比较任务异常");
  }
  return CompareResult{};
}

}  // namespace

namespace {

bool clamped(Kernel k) { return k == Kernel::Coarse || k == Kernel::Exact; }

// Runs every job as its own task, in job order.
std::vector<CompareResult> runEach(const InkPage& page, const std::vector<CompareJob>& jobs) {
  std::vector<CompareResult> out(jobs.size());
  if (jobs.size() == 1) {
    out[0] = runOne(page, jobs[0]);
    return out;
  }
  std::vector<std::function<void()>> tasks;
  tasks.reserve(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The index is captured by value because the loop variable moves on before the task runs. Each
    // task writes only its own slot, so no lock is needed.
    tasks.emplace_back([&, i] { out[i] = runOne(page, jobs[i]); });
  }
  runParallel(tasks);
  return out;
}

// The answers of a job's row bands, in band order, make the job's answer: the earliest
// best value wins, as it does within one comparison.
CompareResult mergeBands(const CompareResult* r, size_t n) {
  // Needs at least one result, which is why compareAll gives even an unsplit job a band of its
  // own.
  CompareResult best = r[0];
  for (size_t i = 1; i < n; ++i) {
    if (r[i].value > best.value) best = r[i];
  }
  return best;
}

// The window a job's kernel scans, whose rows can be split: the clamped kernels' window
// after clamping. Nothing when the job scans nothing.
std::optional<Window> scannedWindow(const InkPage& page, const CompareJob& job) {
  if (!job.set || page.data == nullptr) return std::nullopt;
  if (clamped(job.kernel)) return clampedWindow(job.window, page.width, page.height, *job.set);
  if (job.window[0] > job.window[1] || job.window[2] > job.window[3]) return std::nullopt;
  return job.window;
}

}  // namespace

std::vector<CompareResult> compareAll(const InkPage& page, const std::vector<CompareJob>& jobs) {
  // A batch smaller than the pool leaves cores idle while its slowest comparison runs, so
  // the rows of each comparison are split into bands scored as tasks of their own, about
  // two tasks per core in all. Every row of shifts is scored on its own, so the bands give
  // the whole comparison's answer.
  const size_t cores = static_cast<size_t>(std::max(1, page.bands));
  // Rounded up: 8 cores and 3 jobs give 18 / 3 = 6 bands per job, while 16 jobs give 31 / 16 = 1
  // and run unsplit.
  const size_t parts = jobs.empty() ? 1 : (2 * cores + jobs.size() - 1) / jobs.size();
  if (parts < 2) return runEach(page, jobs);
  std::vector<CompareJob> bands;
  // Job i owns the bands from first[i] up to but not including first[i + 1]; the extra last entry
  // closes the last job's range.
  std::vector<size_t> first(jobs.size() + 1, 0);
  for (size_t i = 0; i < jobs.size(); ++i) {
    first[i] = bands.size();
    const std::optional<Window> w = scannedWindow(page, jobs[i]);
    const int64_t rows = w ? (*w)[3] - (*w)[2] : 0;
    if (rows < 2 || rows > (int64_t{1} << 30)) {
      bands.push_back(jobs[i]);
      continue;
    }
    const std::vector<int> b = bandBounds(static_cast<int>(rows), static_cast<int>(parts));
    for (size_t k = 0; k + 1 < b.size(); ++k) {
      CompareJob band = jobs[i];
      // Bands are cut from the clamped window, so none is spent on rows the kernel would clamp
      // away.
      band.window = *w;
      band.window[2] = (*w)[2] + b[k];
      band.window[3] = (*w)[2] + b[k + 1];
      bands.push_back(band);
    }
  }
  first[jobs.size()] = bands.size();
  const std::vector<CompareResult> r = runEach(page, bands);
  std::vector<CompareResult> out(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) out[i] = mergeBands(r.data() + first[i], first[i + 1] - first[i]);
  return out;
}

// Splits a single job into as many bands as the caller asks for, independent of the page's core
// count.
CompareResult compareRows(const InkPage& page, const CompareJob& job, int parts) {
  const int64_t y0 = job.window[2], y1 = job.window[3];
  if (parts < 2 || y1 - y0 < 2 || y1 - y0 > (int64_t{1} << 30)) return runEach(page, {job})[0];
  std::vector<int> b = bandBounds(static_cast<int>(y1 - y0), parts);
  std::vector<CompareJob> jobs;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    CompareJob part = job;
    part.window[2] = y0 + b[i];
    part.window[3] = y0 + b[i + 1];
    jobs.push_back(part);
  }
  std::vector<CompareResult> r = runEach(page, jobs);
  return mergeBands(r.data(), r.size());
}

// A job's result stays empty when the walk stopped before it. The stop is tested only after a full
// batch, on its last two values against the best so far, so larger batches may score more jobs
// than a one-by-one walk.
std::vector<std::optional<CompareResult>> batchedWalk(const InkPage& page, const std::vector<CompareJob>& jobs,
                                                      size_t batch) {
  std::vector<std::optional<CompareResult>> out(jobs.size());
  batch = std::max<size_t>(batch, 1);
  float best = 0;
  size_t next = 0;
  auto runRange = [&](size_t from, size_t to) {
    std::vector<CompareJob> part(jobs.begin() + static_cast<std::ptrdiff_t>(from),
                                 jobs.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<CompareResult> r = compareAll(page, part);
    for (size_t k = 0; k < r.size(); ++k) {
      out[from + k] = r[k];
      best = std::max(best, r[k].value);
    }
  };
  while (next + batch <= jobs.size()) {
    const size_t end = next + batch;
    runRange(next, end);
    next = end;
    // With one candidate per batch the previous batch's value is the second one tested.
    if (end >= 2 && batchStop(best, out[end - 2]->value, out[end - 1]->value)) return out;
  }
  if (next < jobs.size()) runRange(next, jobs.size());
  return out;
}

size_t turnBatchSize(int bands) { return static_cast<size_t>(std::max(1, bands)); }

std::optional<int> indexOfValue(const std::vector<int16_t>& angles, int v) {
  for (size_t k = 0; k < angles.size(); ++k) {
    if (angles[k] == v) return static_cast<int>(k);
  }
  return std::nullopt;
}

// Returns table indices, not values. Angles {-2, -1, 0, 1, 2} with v0 = 1 are taken as 1, 2, 0,
// -1, -2, giving indices 3, 4, 2, 1, 0. The loop runs until both directions have left the table's
// range, so gaps are passed over.
std::vector<int> turnsOutwardFrom(const std::vector<int16_t>& angles, int v0) {
  std::vector<int> out;
  if (angles.empty()) return out;
  const int hi = *std::max_element(angles.begin(), angles.end());
  const int lo = *std::min_element(angles.begin(), angles.end());
  std::map<int, int> index;  // value -> first index
  for (size_t k = 0; k < angles.size(); ++k) index.emplace(angles[k], static_cast<int>(k));
  auto add = [&](int v) {
    if (v < lo || v > hi) return;
    auto it = index.find(v);
    if (it != index.end()) out.push_back(it->second);
  };
  add(v0);
  for (int k = 1; v0 + k <= hi || v0 - k >= lo; ++k) {
    add(v0 + k);
    add(v0 - k);
  }
  return out;
}

// Both ends are included; values the table lacks are skipped, and a first above last gives an
// empty list.
std::vector<int> turnsOfValues(const std::vector<int16_t>& angles, int first, int last) {
  std::vector<int> out;
  for (int v = first; v <= last; ++v) {
    if (auto k = indexOfValue(angles, v)) out.push_back(*k);
  }
  return out;
}

// Works in two rounds: a thinned walk of the list that may stop early, then the neighbours of its
// three best turns, many of which the thinning left out.
TurnMatch coarseTurnSearch(const InkPage& page, const std::vector<int>& turnList,
                           const std::function<CompareJob(int turn)>& jobFor) {
  std::vector<int> taken;
  for (size_t p : walkPositions(turnList.size())) taken.push_back(turnList[p]);
  std::vector<CompareJob> jobs;
  jobs.reserve(taken.size());
  for (int t : taken) jobs.push_back(jobFor(t));
  std::vector<std::optional<CompareResult>> walked = batchedWalk(page, jobs, turnBatchSize(page.bands));

  std::map<int, float> values;
  std::map<int, CompareResult> results;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (!walked[i]) continue;
    values[taken[i]] = walked[i]->value;
    results[taken[i]] = *walked[i];
  }
  // The three best turns, then their neighbours two table places away.
  std::vector<TurnMatch> second;
  auto inSecond = [&](int t) {
    return std::any_of(second.begin(), second.end(), [&](const TurnMatch& m) { return m.turn == t; });
  };
  std::vector<int> picks;
  for (auto& [turn, v] : pickBest<int>(values, 3, [](int, float) { return true; })) {
    const CompareResult& r = results[turn];
    second.push_back(TurnMatch{v, turn, r.x, r.y});
    picks.push_back(turn);
  }
  // Best turns 7, 3 and 8 add 5, 9, 1, 6 and 10, if all are in the list: 5 is a neighbour of both
  // 7 and 3 but is scored once.
  std::vector<int> refine;
  for (int t : picks) {
    for (int n : {t - 2, t + 2}) {
      if (n < 0 || std::find(turnList.begin(), turnList.end(), n) == turnList.end()) continue;
      if (inSecond(n) || std::find(refine.begin(), refine.end(), n) != refine.end()) continue;
      refine.push_back(n);
    }
  }
  if (!refine.empty()) {
    std::vector<CompareJob> rj;
    for (int t : refine) rj.push_back(jobFor(t));
    std::vector<CompareResult> rr = compareAll(page, rj);
    for (size_t i = 0; i < refine.size(); ++i) second.push_back(TurnMatch{rr[i].value, refine[i], rr[i].x, rr[i].y});
  }
  TurnMatch best;
  for (const TurnMatch& m : second) {
    if (m.value > best.value) best = m;
  }
  return best;
}

TurnMatch exactTurnSearch(const InkPage& page, const std::vector<int>& turnList,
                          const std::function<CompareJob(int turn)>& jobFor, const std::vector<int16_t>& angles,
                          std::array<int, 2> start) {
  // The fallback is the start point at the turn of angle 0, or else at the first turn listed; it
  // stands unless a turn beats its default value. The whole list is scored, with no early stop.
  TurnMatch best;
  best.turn = turnList.empty() ? 0 : turnList[0];
  for (int t : turnList) {
    if (t >= 0 && static_cast<size_t>(t) < angles.size() && angles[static_cast<size_t>(t)] == 0) {
      best.turn = t;
      break;
    }
  }
  best.x = start[0];
  best.y = start[1];
  std::vector<CompareJob> jobs;
  jobs.reserve(turnList.size());
  for (int t : turnList) jobs.push_back(jobFor(t));
  std::vector<CompareResult> r = compareAll(page, jobs);
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i].value > best.value) best = TurnMatch{r[i].value, turnList[i], r[i].x, r[i].y};
  }
  return best;
}

ScaleWalk::ScaleWalk(std::vector<int> scales, Make make, size_t keep, size_t ahead)
    : scales_(std::move(scales)), make_(std::move(make)), keep_(keep), ahead_(ahead) {}

ScaleWalk::~ScaleWalk() { release(); }

namespace {

// A dropped page's ink map goes back to the scratch pool for the next page made.
void drop(ScaledPage& p) { giveScratch(std::move(p.ink)); }

}  // namespace

// Makes up to `ahead_` missing pages in parallel, so `make_` must allow calls from several threads
// at once. The map is updated only afterwards, on the calling thread, and also notes scales that
// gave no page.
void ScaleWalk::readAhead(size_t from) {
  std::vector<int> todo;
  for (size_t i = from; i < scales_.size() && todo.size() < ahead_; ++i) {
    const int s = scales_[i];
    if (kept_.count(s) == 0 && madeAhead_.count(s) == 0) todo.push_back(s);
  }
  std::vector<std::optional<ScaledPage>> made(todo.size());
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < todo.size(); ++i) jobs.emplace_back([&, i] { made[i] = make_(todo[i]); });
  runParallel(jobs);
  for (size_t i = 0; i < todo.size(); ++i) madeAhead_[todo[i]] = std::move(made[i]);
}

// With `ahead_` 4, place 0 makes the pages of places 0 to 3, the next three calls find theirs
// ready, and place 4 starts another round.
const ScaledPage* ScaleWalk::walkPage(size_t i) {
  if (i >= scales_.size()) return nullptr;
  const int s = scales_[i];
  if (kept_.count(s) == 0 && madeAhead_.count(s) == 0) readAhead(i);
  return page(s);
}

// Drops nothing itself, so the kept set grows until the next rowDone. A scale that gives no page
// returns null and is tried afresh when asked for again.
const ScaledPage* ScaleWalk::page(int s) {
  auto it = kept_.find(s);
  if (it != kept_.end()) return &it->second;
  std::optional<ScaledPage> p;
  if (auto a = madeAhead_.find(s); a != madeAhead_.end()) {
    p = std::move(a->second);
    madeAhead_.erase(a);
  } else {
    p = make_(s);
  }
  if (!p) return nullptr;
  return &kept_.emplace(s, std::move(*p)).first->second;
}

// May drop the page just finished: with two to keep and bests of 0.8, 0.5 and 0.3, the third goes
// at once. A kept page without a recorded best counts as 0. Scores outlive their pages, so a page
// made again keeps its rank.
void ScaleWalk::rowDone(int s, float best) {
  rowBest_[s] = best;
  auto bestOf = [&](int scale) {
    auto it = rowBest_.find(scale);
    return it == rowBest_.end() ? 0.0f : it->second;
  };
  while (kept_.size() > keep_) {
    auto worst = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (bestOf(it->first) < bestOf(worst->first)) worst = it;
    }
    drop(worst->second);
    kept_.erase(worst);
  }
}

// Frees pages that were made ahead but never asked for; kept pages stay available through page().
void ScaleWalk::endWalk() {
  for (auto& [s, p] : madeAhead_) {
    if (p) drop(*p);
  }
  madeAhead_.clear();
}

void ScaleWalk::release() {
  for (auto& [s, p] : kept_) drop(p);
  kept_.clear();
  endWalk();
}

}  // namespace pw::regcore
