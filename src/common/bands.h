// The band rule of every bulk picture operation: rows split into n = min(multiCaseNum, h)
// bands, band i covering rows [h*i/n, h*(i+1)/n); one task per band on the work-stealing
// pool, and the caller waits for all of them (helping to run tasks while it waits).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace pw {

// Band count of the recognition package: 8 at start, the processor count after RecogInit.
int getMultiCaseNum();
// Sets the band count (at least 1). Tests use it to fix the band layout.
void setMultiCaseNum(int n);
// Logical processors of the machine, at least 1.
int processorCount();

// Bounds b[0..n] for height h with n = min(bands, h); empty for h <= 0.
std::vector<int> bandBounds(int h, int bands);

// Runs kernel(begin, end) once per band of height h (band count from getMultiCaseNum()
// unless bands > 0) and returns when all have finished. An exception in a band is
// rethrown here after every band has ended.
void runBands(int h, const std::function<void(int begin, int end)>& kernel, int bands = 0);

// Runs the jobs on the pool and waits for all of them; the first exception is rethrown.
void runParallel(const std::vector<std::function<void()>>& jobs);

}  // namespace pw
