// QrSearch on an A4 page at 200 dpi (1654 x 2339), with a paper code that reads at the
// first threshold and without any code, next to zbar on the same pages.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <memory>
#include <optional>

#include "a4_pages.h"
#include "qr_fixtures.h"
#include "qr_search.h"

namespace {

using qrbench::kH;
using qrbench::kW;

const qrbench::A4Pages& pages() { return qrbench::a4Pages(); }

// range(0): worker threads for our band tasks (0 = the pool's default).
std::unique_ptr<tbb::global_control> limitThreads(const benchmark::State& state) {
  // The limit lasts only as long as the returned object, so callers hold it in a local for the
  // whole benchmark. Null leaves the pool's default in place.
  if (state.range(0) <= 0) return nullptr;
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<size_t>(state.range(0)));
}

void BM_QrSearch_PaperCode(benchmark::State& state) {
  const qrbench::A4Pages& p = pages();
  auto limit = limitThreads(state);
  // One untimed search first proves that the code is read at threshold index 0; otherwise the loop
  // would time a different amount of work. The key is compared without the last character of the
  // code, its check digit.
  pw::QrSearchResult check = pw::QrSearch(p.withCode, kW, kH, 0, 1, 2, false);
  if (check.paperKey != p.code.substr(0, p.code.size() - 1) || check.thresholdIdx != 0) {
    state.SkipWithError("paper code not read at the first threshold");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pw::QrSearch(p.withCode, kW, kH, 0, 1, 2, false));
}

void BM_Zbar_PaperCode(benchmark::State& state) {
  const qrbench::A4Pages& p = pages();
  // zbar has to return exactly one text, and here it is the full code including the check digit.
  auto texts = qrtest::zbarReadBrightness(p.withCodeY800.data(), kW, kH);
  if (texts.size() != 1 || texts[0] != p.code) {
    state.SkipWithError("zbar did not read the paper code");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(qrtest::zbarReadBrightness(p.withCodeY800.data(), kW, kH));
}

// Times a search that ends without a find, on a page with the same clutter and noise settings. The
// result is not checked.
void BM_QrSearch_NoCode(benchmark::State& state) {
  const qrbench::A4Pages& p = pages();
  auto limit = limitThreads(state);
  for (auto _ : state) benchmark::DoNotOptimize(pw::QrSearch(p.noCode, kW, kH, 0, 1, 2, false));
}

void BM_Zbar_NoCode(benchmark::State& state) {
  const qrbench::A4Pages& p = pages();
  for (auto _ : state) benchmark::DoNotOptimize(qrtest::zbarReadBrightness(p.noCodeY800.data(), kW, kH));
}

}  // namespace

// Wall time is used because band tasks may run on worker threads. The argument 0 keeps the default
// pool and 1 limits it to one thread; the zbar rows get an argument but do not read it.
BENCHMARK(BM_QrSearch_PaperCode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zbar_PaperCode)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QrSearch_NoCode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zbar_NoCode)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
