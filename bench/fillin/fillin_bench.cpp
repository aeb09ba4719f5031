// The segmentation of one row of ten 120-px character boxes on a 200-dpi page, each box with a
// blob of ink, the grid a few pixels off its layout place. Target: 15 ms per row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "hanzi_segment.h"

namespace {

constexpr int64_t kW = 1700, kH = 600, kCell = 120, kN = 10;

std::vector<uint8_t> drawnPage() {
  std::vector<uint8_t> px(static_cast<size_t>(kW * kH), 0);
  auto fill = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
    for (int64_t yy = y; yy < y + h; ++yy)
      for (int64_t xx = x; xx < x + w; ++xx) px[static_cast<size_t>(yy * kW + xx)] = 220;
  };
  const int64_t x0 = 203, y0 = 197;
  fill(x0, y0, kN * kCell + 2, 2);
  fill(x0, y0 + kCell, kN * kCell + 2, 2);
  for (int64_t k = 0; k <= kN; ++k) fill(x0 + k * kCell, y0, 2, kCell + 2);
  for (int64_t k = 0; k < kN; ++k) fill(x0 + k * kCell + 40, y0 + 30, 30 + 3 * k, 50);
  return px;
}

void BM_findHanzi(benchmark::State& state) {
  const std::map<int, pw::HanziBytes> gray{{0, drawnPage()}};
  const std::map<int, pw::HanziBytes> red{{0, std::vector<uint8_t>(static_cast<size_t>(kW * kH), 0)}};
  const std::map<int, float> width{{0, static_cast<float>(kW)}};
  const std::map<int, std::array<int64_t, 2>> origin{{0, {0, 0}}};
  const std::map<int, std::map<int, int64_t>> modes;
  const std::map<int, std::map<int, std::vector<float>>> paras;
  const pw::HanziPages pages{gray, red, width, origin, origin, modes, paras};
  std::vector<int64_t> boxes;
  for (int64_t k = 0; k < kN; ++k) boxes.insert(boxes.end(), {0, 200 + k * kCell, 200, kCell, kCell});
  for (auto _ : state) benchmark::DoNotOptimize(pw::findHanzi("1", pages, boxes));
  state.SetLabel("target <= 15 ms");
}
BENCHMARK(BM_findHanzi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
