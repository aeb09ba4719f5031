/*
 * Cuts a height into contiguous row ranges and runs a kernel over them as TBB tasks. runBands
 * turns the bounds from bandBounds into one closure per range and passes them to runParallel,
 * which blocks until the group is done, so the closures can refer to the caller's kernel.
 */
#include "bands.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace pw {

int processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

std::vector<int> bandBounds(int h, int bands) {
  std::vector<int> b;
  if (h <= 0) return b;
  int n = std::min(std::max(1, bands), h);
  b.resize(static_cast<size_t>(n) + 1);
  // Multiplied in 64 bits so that h * i cannot overflow; h = 10 with n = 4 gives 0, 2, 5, 7, 10.
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<int>(static_cast<int64_t>(h) * i / n);
  b[static_cast<size_t>(n)] = h;
  return b;
}

void runParallel(const std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  std::exception_ptr first;
  std::mutex m;
  tbb::task_group g;
  for (const auto& job : jobs) {
    g.run([&, job] {
      // Caught inside the task, because an exception that reached the task group would cancel jobs
      // not yet started.
      try {
        job();
      } catch (...) {
        std::lock_guard lk(m);
        if (!first) first = std::current_exception();
      }
    });
  }
  g.wait();
  if (first) std::rethrow_exception(first);
}

void runBands(int h, int bands, const std::function<void(int, int)>& kernel) {
  std::vector<int> b = bandBounds(h, bands);
  if (b.empty()) return;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(b.size() - 1);
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    int lo = b[i], hi = b[i + 1];
    jobs.emplace_back([&kernel, lo, hi] { kernel(lo, hi); });
  }
  runParallel(jobs);
}

}  // namespace pw
