// Banding with the band index at hand, for operations whose bands report results that
// must be joined in band order (histograms, point lists).
#pragma once

#include <functional>
#include <vector>

#include "bands.h"

namespace pw {

// Runs fn(band, begin, end) once per band of the rows [0, h) by the band rule (bands of them,
// at most h) and returns the band count n once all have finished (0 for h <= 0).
inline int runIndexedBands(int h, int bands, const std::function<void(int band, int begin, int end)>& fn) {
  std::vector<int> b = bandBounds(h, bands);
  if (b.empty()) return 0;
  int n = static_cast<int>(b.size()) - 1;
  std::vector<std::function<void()>> jobs;
  jobs.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int lo = b[static_cast<size_t>(i)], hi = b[static_cast<size_t>(i) + 1];
    jobs.emplace_back([&fn, i, lo, hi] { fn(i, lo, hi); });
  }
  runParallel(jobs);
  return n;
}

}  // namespace pw
