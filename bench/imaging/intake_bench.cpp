// Intake of one A4 page at 200 dpi (colour JPEG to darkness, histogram and red-ink points)
// and one turn of that page, with one band and with one band per core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bands.h"
#include "codec.h"
#include "geometry.h"
#include "page_matrix.h"

namespace {

constexpr int kW = 1654, kH = 2339;

// A scanned-looking page: slightly tinted paper with noise, black text lines and red ticks.
const std::vector<uint8_t>& a4Jpeg() {
  // The page is drawn and encoded once, on the first call, and both benchmarks make that call
  // before their timed loops. The fixed seed gives the same noise and marks in each run.
  static const std::vector<uint8_t> jpg = [] {
    pw::RgbImage img;
    img.width = kW;
    img.height = kH;
    img.rgba.assign(size_t(kW) * kH * 4, 255);
    std::mt19937 rng(1);
    // Red and green get 245 to 254 and blue 8 less, 237 to 246, which is the tint; alpha keeps the
    // 255 set above.
    for (size_t i = 0; i < img.rgba.size(); i += 4) {
      uint8_t v = uint8_t(245 + rng() % 10);
      img.rgba[i] = img.rgba[i + 1] = v;
      img.rgba[i + 2] = uint8_t(v - 8);
    }
    // Fills a rectangle whose right and bottom edges are excluded. Nothing is clipped, so callers
    // must stay inside the page.
    auto paint = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          uint8_t* p = img.rgba.data() + (size_t(y) * kW + x) * 4;
          p[0] = r, p[1] = g, p[2] = b;
        }
    };
    // The last line starts at 150 + 59 * 35 = 2215 and ends above row 2233, inside the 2339 rows.
    for (int line = 0; line < 60; ++line) {
      int y = 150 + line * 35;
      for (int x = 120; x < 1500; x += 14 + int(rng() % 9)) paint(x, y, x + 3 + int(rng() % 6), y + 18, 20, 20, 20);
    }
    for (int t = 0; t < 40; ++t) {
      int x = 200 + int(rng() % 1200), y = 200 + int(rng() % 1900);
      for (int k = 0; k < 40; ++k) paint(x + k, y + k / 2, x + k + 4, y + k / 2 + 4, 220, 30, 40);
    }
    std::vector<uint8_t> out;
    pw::encodeJpeg(img, 90, out);
    return out;
  }();
  return jpg;
}

// The result object is new in each pass, so its allocation and release are timed with the
// decoding.
void BM_IntakeA4(benchmark::State& state) {
  const int bands = int(state.range(0));
  const auto& jpg = a4Jpeg();
  for (auto _ : state) {
    pw::SrcMatrixInfo info;
    if (pw::ExtractJpgMem(jpg.data(), jpg.size(), info, bands) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(info.SrcRedAxis.data());
  }
  state.counters["bands"] = double(state.range(0));
}

// The page is decoded once before the loop, so only the turn is timed. SkipWithError does not
// leave the function, hence the return.
void BM_RotateA4(benchmark::State& state) {
  const int bands = int(state.range(0));
  const auto& jpg = a4Jpeg();
  pw::SrcMatrixInfo info;
  if (pw::ExtractJpgMem(jpg.data(), jpg.size(), info, bands) != 0) {
    state.SkipWithError("decode failed");
    return;
  }
  for (auto _ : state) {
    pw::GrayMatrix out;
    pw::PageSize turned;
    pw::rotateFloat(1.3f, info.SrcGrayMatrix, float(kW), float(kH), out, turned, bands);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bands"] = double(state.range(0));
}

}  // namespace

// Wall time is reported because the work of several bands may run on threads that the main
// thread's CPU clock misses.
BENCHMARK(BM_IntakeA4)->Arg(1)->Arg(pw::processorCount())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateA4)->Arg(1)->Arg(pw::processorCount())->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
