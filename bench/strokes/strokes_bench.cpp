// A type 11 question of 20 crossed blanks of 30 x 6 mm on a 200-dpi page (1654 x 2339),
// judged on one core: the stroke search walks every start column from the page's left edge
// (slant 0) or to its right edge (slant 1) for each blank. Target: under 2 s.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "stroke_marks.h"
#include "stroke_sheet.h"

namespace {

using namespace pw;

stroketest::Sheet& sheet() {
  static stroketest::Sheet s = [] {
    stroketest::Sheet s(1654, 2339);
    subAxisInfo sub;
    sub.SubCorrectType = NoJudgeMark;
    sub.subScore = 40;
    const int64_t w = 236, h = 47, past = 12;  // 30 x 6 mm; strokes 1.5 mm past the blank
    for (int k = 0; k < 20; ++k) {
      const int64_t x = 150 + (k % 2) * 700, y = 200 + (k / 2) * 200;
      s.inkRect(x, y + h, x + w, y + h, 120);                 // underline
      s.inkRect(x + 20, y + 10, x + 120, y + 35, 100);        // pencil writing
      s.stroke(x + 40, y + h + past, x + 40 + 90, y - past);  // slash
      s.stroke(x + 40, y - past, x + 40 + 90, y + h + past);  // backslash
      sub.subCheckCellsAxis.push_back({0, x, y, x + w, y + h});
      sub.subCheckCellsScore.push_back({2});
    }
    s.question("1", sub);
    return s;
  }();
  return s;
}

void BM_CrossedBlanks(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  stroketest::Sheet& s = sheet();
  for (auto _ : state) {
    const SubjectResultInfo r = s.judge("1");
    if (r.ScoreResult != 0) state.SkipWithError("a crossed blank kept its score");
    benchmark::DoNotOptimize(r.ScoreResult);
  }
}
BENCHMARK(BM_CrossedBlanks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
