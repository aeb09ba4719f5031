// Forward passes of the four hand-writing networks on one seeded picture, one thread, and the
// English-word network's load from its parameter files. Seeded files are written once into a
// temporary folder (about 200 MB for all four networks) and removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "nn_layers.h"
#include "nn_params.h"
#include "seeded.h"

namespace {

using pw::nnkit::Net;
namespace fs = std::filesystem;

const std::string& paramDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "pw-nn-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    for (Net n : {Net::kDigit, Net::kLetter, Net::kHanzi, Net::kEnglish})
      if (!pw::nnkit::writeSeededParams(n, 7, tmpl).empty()) std::abort();
    return tmpl;
  }();
  return dir;
}

template <class Rec>
const Rec& loaded(void (*setShapes)(Rec&), int (*load)(Rec&, const std::string&)) {
  static const Rec rec = [&] {
    Rec r;
    setShapes(r);
    if (load(r, paramDir() + "/nnPara") != 0) std::abort();
    return r;
  }();
  return rec;
}

template <class Rec>
void runPass(benchmark::State& state, Net net, const Rec& rec,
             std::vector<double> (*pass)(const Rec&, const std::vector<double>&, int64_t, int64_t)) {
  const std::vector<double> pic = pw::nnkit::seededPicture(net, 7, 0);
  int64_t w = 0, h = 0;
  pw::nnkit::pictureExtents(net, w, h);
  for (auto _ : state) {
    std::vector<double> out = pass(rec, pic, w, h);
    if (out.empty()) state.SkipWithError("pass refused");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DigitalNNCompute(benchmark::State& state) {
  runPass<pw::DigitalRecNet>(state, Net::kDigit, loaded(pw::setDigitalShapes, pw::DigitalNNParaLoad),
                             pw::DigitalNNCompute);
}

void BM_CharacterNNCompute(benchmark::State& state) {
  runPass<pw::CharacterRecNet>(state, Net::kLetter, loaded(pw::setCharacterShapes, pw::CharacterNNParaLoad),
                               pw::CharacterNNCompute);
}

void BM_HanziNNCompute(benchmark::State& state) {
  runPass<pw::HanziRecNet>(state, Net::kHanzi, loaded(pw::setHanziShapes, pw::HanziNNParaLoad), pw::HanziNNCompute);
}

void BM_EnglishNNCompute(benchmark::State& state) {
  runPass<pw::EnglishRecNet>(state, Net::kEnglish, loaded(pw::setEnglishShapes, pw::EnglishNNParaLoad),
                             pw::EnglishNNCompute);
}

void BM_LoadEnglishNNPara(benchmark::State& state) {
  const std::string folder = paramDir() + "/nnPara";
  for (auto _ : state) {
    pw::EnglishRecNet net;
    pw::setEnglishShapes(net);
    if (pw::EnglishNNParaLoad(net, folder) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(net.W_fc1.data());
  }
}

}  // namespace

BENCHMARK(BM_DigitalNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HanziNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEnglishNNPara)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(paramDir(), ec);
  return 0;
}
