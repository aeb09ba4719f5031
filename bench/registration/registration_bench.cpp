// Registration of one generated sheet (model already built): sheet preparation, print
// scale, page matching and final correction, with every core and with two threads. The
// first sheet of a paper searches the full scale windows; later sheets search around the
// first sheet's factors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>

#include "bands.h"
#include "reg_fixtures.h"

namespace {

using namespace pw;

struct Fixture {
  regtest::Paper paper;
  regtest::Sheet sheet;
};

// A 2-page A4 paper (model pages at `dpi`) and its first sheet: print scale 1.012 x 0.991,
// skew 0.8 degrees, shifted.
Fixture& fixture(int dpi) {
  static std::map<int, std::unique_ptr<Fixture>> all;
  auto& f = all[dpi];
  if (!f) {
    f = std::make_unique<Fixture>();
    sheetgen::Options o;
    o.seed = 21;
    o.sheets = 1;
    o.pages = 2;
    o.modelDpi = dpi;
    o.scaleX = {1.012, 1.012};
    o.scaleY = {0.991, 0.991};
    o.skew = {0.8, 0.8};
    o.shiftX = {14, 14};
    o.shiftY = {-9, -9};
    if (!regtest::makePaper(o, f->paper).empty() || !regtest::loadSheet(f->paper, 0, f->sheet).empty()) {
      f.reset();
      return fixture(dpi);
    }
  }
  return *f;
}

// The worker's log goes to standard output; it is silenced while the clock runs.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void registerSheet(benchmark::State& state, int dpi, bool laterSheet) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : processorCount();
  Fixture& f = fixture(dpi);
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  f.paper.context.multiCaseNum.set(threads);
  QuietStdout quiet;
  SystemParaInfo& para = f.paper.para;
  const std::string key = f.sheet.key;
  // A first sheet registered once gives the later sheets their stored factors.
  para.HwSaveDB.at(key).MaxId = 0;
  regtest::registerSheet(f.paper, f.sheet);
  double scale = 0, match = 0, correct = 0;
  for (auto _ : state) {
    para.HwSaveDB.at(key).MaxId = laterSheet ? 1 : 0;
    regtest::Registered r = regtest::registerSheet(f.paper, f.sheet);
    benchmark::DoNotOptimize(r.corrected.SimilarityDegree);
    scale += std::chrono::duration<double, std::milli>(r.scaleTime).count();
    match += std::chrono::duration<double, std::milli>(r.matchTime).count();
    correct += std::chrono::duration<double, std::milli>(r.correctTime).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  // Milliseconds per sheet in each stage.
  state.counters["scale_ms"] = scale / n;
  state.counters["match_ms"] = match / n;
  state.counters["correct_ms"] = correct / n;
}

void BM_FirstSheet100dpi(benchmark::State& s) { registerSheet(s, 100, false); }
void BM_LaterSheet100dpi(benchmark::State& s) { registerSheet(s, 100, true); }
void BM_FirstSheet200dpi(benchmark::State& s) { registerSheet(s, 200, false); }

BENCHMARK(BM_FirstSheet100dpi)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LaterSheet100dpi)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSheet200dpi)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
