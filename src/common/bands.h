// The band rule of every bulk picture operation: rows split into n = min(multiCaseNum, h)
// bands, band i covering rows [h*i/n, h*(i+1)/n); one task per band on the work-stealing
// pool, and the caller waits for all of them (helping to run tasks while it waits). Every
// banded operation is handed its band count by its caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace pw {

// The band count of the recognition package, kept in the run context (multiCaseNum): 8 at
// start, the processor count after a run's RecogInit. Read and set from any thread.
class MultiCaseNum {
 public:
  int get() const { return n_.load(std::memory_order_relaxed); }
  // Sets the band count (at least 1). Tests use it to fix the band layout.
  void set(int n) { n_.store(std::max(1, n), std::memory_order_relaxed); }

 private:
  std::atomic<int> n_{8};
};

// Logical processors of the machine, at least 1.
int processorCount();

// Bounds b[0..n] for height h with n = min(bands, h); empty for h <= 0.
std::vector<int> bandBounds(int h, int bands);

// Runs kernel(begin, end) once per band of height h (bands of them, at most h) and returns
// when all have finished. An exception in a band is rethrown here after every band has ended.
void runBands(int h, int bands, const std::function<void(int begin, int end)>& kernel);

// Runs the jobs on the pool and waits for all of them; the first exception is rethrown.
void runParallel(const std::vector<std::function<void()>>& jobs);

}  // namespace pw
