// The English-word recogniser on a drawn 400 x 80 cut (picture steps and pass), one thread,
// with seeded parameter files written once into a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <oneapi/tbb/global_control.h>

#include "english_recog.h"
#include "nn_params.h"
#include "seeded.h"

namespace {

namespace fs = std::filesystem;

std::string dir;

const pw::EnglishRecNet& net() {
  static const pw::EnglishRecNet rec = [] {
    std::string tmpl = (fs::temp_directory_path() / "pw-english-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    if (!pw::nnkit::writeSeededParams(pw::nnkit::Net::kEnglish, 7, tmpl).empty()) std::abort();
    pw::EnglishRecNet r;
    pw::setEnglishShapes(r);
    if (pw::EnglishNNParaLoad(r, tmpl + "/nnPara") != 0) std::abort();
    return r;
  }();
  return rec;
}

void BM_EnglishRecog(benchmark::State& state) {
  oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
  const int64_t w = 400, h = 80;
  pw::CharPixels pic(static_cast<size_t>(w * h), 0);
  // Letter-like strokes over a written line.
  for (int64_t x = 40; x < 360; ++x) {
    for (int64_t y = 20; y < 55; ++y)
      if ((x % 40) < 4 || ((y - 20) % 17) < 3) pic[static_cast<size_t>(y * w + x)] = 200;
    pic[static_cast<size_t>(62 * w + x)] = 150;
  }
  const pw::EnglishRecNet& rec = net();
  for (auto _ : state) {
    std::vector<double> out = pw::EnglishRecog(rec, pic, w, h);
    if (out.size() != 780) state.SkipWithError("pass refused");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EnglishRecog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!dir.empty()) fs::remove_all(dir);
  return 0;
}
