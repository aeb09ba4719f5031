// Forward passes of the four hand-writing networks on one seeded picture, one thread, the
// English-word and Hanzi networks' loads from their parameter files, and the three character recognisers
// (picture steps and pass; the digit's 91 trial turns included) on a drawn 60 x 80 character,
// one thread. Seeded files are written once into a
// temporary folder (about 200 MB for all four networks) and removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <oneapi/tbb/global_control.h>

#include "char_recog.h"
#include "handglyphs.h"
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

// A network's parameter folder: the one the environment variable var names (for instance the
// trained files as `nnkit install` expands them), else the seeded files.
std::string givenOrSeeded(const char* var) {
  const char* given = std::getenv(var);
  return given != nullptr && *given != '\0' ? std::string(given) : paramDir() + "/nnPara";
}

// The English-word network's load, from PW_BENCH_ENGLISH_NNPARA or the seeded files.
void BM_LoadEnglishNNPara(benchmark::State& state) {
  const std::string folder = givenOrSeeded("PW_BENCH_ENGLISH_NNPARA");
  for (auto _ : state) {
    pw::EnglishRecNet net;
    pw::setEnglishShapes(net);
    if (pw::EnglishNNParaLoad(net, folder) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(net.W_fc1.data());
  }
}

// The Hanzi network's load, from PW_BENCH_HANZI_NNPARA or the seeded files.
void BM_LoadHanziNNPara(benchmark::State& state) {
  const std::string folder = givenOrSeeded("PW_BENCH_HANZI_NNPARA");
  for (auto _ : state) {
    pw::HanziRecNet net;
    pw::setHanziShapes(net);
    if (pw::HanziNNParaLoad(net, folder) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(net.W_fc2.data());
  }
}

// A drawn pencil character centred on a 60 x 80 picture.
pw::CharPixels character60x80() {
  namespace hg = pw::handglyphs;
  const auto g = hg::drawGlyph(*hg::findGlyphClass(hg::GlyphKind::kDigit, "8"), {56, 3.5, 1});
  pw::CharPixels pic(60 * 80, 0);
  const int64_t ox = (60 - g.width) / 2, oy = (80 - g.height) / 2;
  for (int64_t y = 0; y < g.height; ++y)
    for (int64_t x = 0; x < g.width; ++x) {
      const int64_t tx = x + ox, ty = y + oy;
      if (tx >= 0 && tx < 60 && ty >= 0 && ty < 80)
        pic[static_cast<size_t>(ty * 60 + tx)] = g.pixels[static_cast<size_t>(y * g.width + x)];
    }
  return pic;
}

template <class Rec>
void runRecog(benchmark::State& state, const Rec& rec,
              std::vector<double> (*recog)(const Rec&, const pw::CharPixels&, int64_t, int64_t)) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const pw::CharPixels pic = character60x80();
  for (auto _ : state) {
    std::vector<double> out = recog(rec, pic, 60, 80);
    if (out.empty()) state.SkipWithError("recogniser refused");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DigitalRecog(benchmark::State& state) {
  runRecog<pw::DigitalRecNet>(state, loaded(pw::setDigitalShapes, pw::DigitalNNParaLoad), pw::DigitalRecog);
}

void BM_CharacterRecog(benchmark::State& state) {
  runRecog<pw::CharacterRecNet>(state, loaded(pw::setCharacterShapes, pw::CharacterNNParaLoad), pw::CharacterRecog);
}

void BM_HanziRecog(benchmark::State& state) {
  runRecog<pw::HanziRecNet>(state, loaded(pw::setHanziShapes, pw::HanziNNParaLoad), pw::HanziRecog);
}

}  // namespace

BENCHMARK(BM_DigitalRecog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterRecog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HanziRecog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigitalNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharacterNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HanziNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishNNCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEnglishNNPara)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadHanziNNPara)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(paramDir(), ec);
  return 0;
}
