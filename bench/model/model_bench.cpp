// Model build of generated 1-, 2- and 4-page papers at 200 dpi (wall time with all cores,
// peak resident memory of the build), and the four comparison kernels per call, fast and
// reference, on a model page's own ink with the model's sets.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "compare.h"
#include "compare_ref.h"
#include "model_fixtures.h"
#include "model_gen.h"

namespace {

using namespace pw;

// A generated paper together with the owner of the temporary folder that holds its files. The
// folder has to live as long as the files of g are read, so the two are kept and moved as one.
struct Paper {
  std::unique_ptr<modeltest::TempDir> dir;
  modeltest::GeneratedPaper g;
};

// Generates a paper on the first request for its page count and returns the stored one afterwards.
// Map entries do not move when others are added, so a reference handed out earlier stays valid.
Paper& paper(int pages) {
  static std::map<int, Paper> papers;
  auto it = papers.find(pages);
  if (it == papers.end()) {
    Paper p;
    p.dir = std::make_unique<modeltest::TempDir>();
    p.g = modeltest::generatePaper(p.dir->path() + "out", pages, 200, 11);
    it = papers.emplace(pages, std::move(p)).first;
  }
  return it->second;
}

// Returns the number after the field name, or -1 if no line starts with it. The colon in the key
// stops a longer name with the same beginning from matching; stol skips the blanks and stops at
// the unit, so "VmHWM:   5120 kB" gives 5120.
long statusKb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Peak resident memory of a fresh process that reads the layout and builds the model of
// the paper in folder (this program run with --peak-build FOLDER KEY), in kB.
long childPeakKb(const std::string& folder, const std::string& key) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe's write end, and the child drops the read end,
  // which only the parent uses.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), const_cast<char*>("--peak-build"), const_cast<char*>(folder.c_str()),
                  const_cast<char*>(key.c_str()), nullptr};
  pid_t pid = 0;
  // A newly started program begins with its own peak, while the peak of this process would still
  // include the papers built before.
  const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its own write end. While it stays open, the read loop below would never
  // see the end of the data and would wait forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  // The wait comes after the pipe has been drained, because a child blocked on a full pipe could
  // not exit. It also keeps the finished child from remaining as a zombie.
  waitpid(pid, &status, 0);
  // The last match is taken, since the build may print text of its own before the final report.
  // The offset 8 is the length of "peak_kb="; a child that ended before reporting yields -1.
  const size_t at = out.rfind("peak_kb=");
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 8));
}

// Child side of childPeakKb: reads the layout, builds the model once and prints the peak for the
// parent to parse. The folder is joined to the file names without a separator, so it must already
// end in one.
int peakBuild(const std::string& folder, const std::string& key) {
  ReadAxisResult axis = ReadAxis(folder + "JSON.txt", folder + "JSON_PIC_CARD.txt");
  if (axis.status != 0 || axis.table.count(key) == 0) return 1;
  modeltest::Run run = modeltest::makeRun(key, folder, 0, 0);
  run.para.HwAxisDB[key] = std::make_shared<HwAxisInfo>(axis.table.at(key));
  ModelGenResult r = ModelGenMain(run.para, run.settings, key, run.bands);
  std::printf("status=%d peak_kb=%ld\n", r.status, statusKb("VmHWM"));
  return r.status == 0 ? 0 : 1;
}

void BM_ModelBuild(benchmark::State& state) {
  Paper& p = paper(static_cast<int>(state.range(0)));
  size_t points = 0;
  for (auto _ : state) {
    // Each pass builds from its own copies of the parameters and settings, made while the clock is
    // stopped, so one build cannot change the input of the next.
    state.PauseTiming();
    SystemParaInfo para = p.g.run.para;
    SystemConstantInfo settings = p.g.run.settings;
    state.ResumeTiming();
    ModelGenResult r = ModelGenMain(para, settings, p.g.key, p.g.run.bands);
    // The status check and the release of this result's hold on the model are kept out of the
    // measured time.
    state.PauseTiming();
    if (r.status != 0) state.SkipWithError("model build failed");
    points = r.model->points();
    r.model.reset();
    state.ResumeTiming();
  }
  // The child runs after the loop, so it adds nothing to the build time. Its result in kB divided
  // by 1024 gives MB.
  state.counters["process_peak_MB"] = static_cast<double>(childPeakKb(p.g.folder, p.g.key)) / 1024.0;
  // Counts 4 bytes a point, the size of one 16-bit y and one 16-bit x: 1048576 points make 4 MB.
  state.counters["table_MB"] = static_cast<double>(points) * 4.0 / (1024.0 * 1024.0);
}
BENCHMARK(BM_ModelBuild)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 0/1 ink map of model page 0 and the model's sets.
struct KernelSetup {
  std::shared_ptr<HwModelInfo> model;
  GrayMatrix page;
  int w = 0, h = 0;
};

// Builds the model of the two-page paper once and keeps it for all kernel benchmarks, so they
// compare on the same page with the same sets.
KernelSetup& setup() {
  static KernelSetup s = [] {
    KernelSetup k;
    Paper& p = paper(2);
    SystemParaInfo para = p.g.run.para;
    SystemConstantInfo settings = p.g.run.settings;
    k.model = ModelGenMain(para, settings, p.g.key, p.g.run.bands).model;
    SrcMatrixInfo m = readModelPicture(p.g.folder, modelPictureNames(p.g.key, 0), "no model page",
                                       "undecodable model page", p.g.run.bands)
                          .page;
    k.w = m.Width;
    k.h = m.Height;
    k.page.resize(m.SrcGrayMatrix.size());
    // Values from 64 up count as ink: 63 becomes 0 and 64 becomes 1.
    for (size_t i = 0; i < k.page.size(); ++i) k.page[i] = m.SrcGrayMatrix[i] >= 64 ? 1 : 0;
    return k;
  }();
  return s;
}

using Kernel = uint32_t (*)(const uint8_t*, const uint16_t*, const uint16_t*, uint32_t, int, int, int64_t, int64_t,
                            int64_t, int64_t, int32_t*);

// Window of shifts around the place where the set lies on its own page (its start point).
void runKernel(benchmark::State& state, Kernel k, const FeatureSet& set, int64_t x0, int64_t y0, int64_t half) {
  KernelSetup& s = setup();
  uint32_t best = 0;
  for (auto _ : state) {
    int32_t axis[2] = {0, 0};
    // The window is centred on the start point: with x0 = 200 and half = 10 the x bounds passed
    // are 190 and 210. Rows come before columns in the argument list.
    best = k(s.page.data(), set.y, set.x, static_cast<uint32_t>(set.size), s.w, s.h, y0 - half, y0 + half, x0 - half,
             x0 + half, axis);
    benchmark::DoNotOptimize(axis);
  }
  state.counters["points"] = static_cast<double>(set.size);
  // The kernel's result per point of the set, which lets the fast and reference rows be compared
  // for equal results as well as for time. An empty set reports 0 instead of dividing by zero.
  state.counters["value"] = set.size ? static_cast<double>(best) / static_cast<double>(set.size) : 0;
}

// The exact kernel takes no page height, so this adapter drops it to fit the common Kernel
// signature.
uint32_t exactAdapter(const uint8_t* d, const uint16_t* y, const uint16_t* x, uint32_t n, int w, int, int64_t y0,
                      int64_t y1, int64_t x0, int64_t x1, int32_t* a) {
  return modelCompareExactCase(d, y, x, n, w, y0, y1, x0, x1, a);
}
uint32_t exactRefAdapter(const uint8_t* d, const uint16_t* y, const uint16_t* x, uint32_t n, int w, int, int64_t y0,
                         int64_t y1, int64_t x0, int64_t x1, int32_t* a) {
  return ref::modelCompareExactCase(d, y, x, n, w, y0, y1, x0, x1, a);
}

// Looks up the set and its start point before the timed loop, which also keeps the model build in
// setup out of the measurement. The set is dereferenced unchecked, so the model must contain it;
// the start point holds x first, then y.
void coarseArgs(benchmark::State& state, Kernel k) {
  KernelSetup& s = setup();
  const FeatureSet set = *s.model->Model_Coarse.find(0, 0, 0);
  const StartPoint st = s.model->model_startPoint.at(0).at(0);
  runKernel(state, k, set, st[0], st[1], state.range(0));
}
// Same steps as coarseArgs, with a set from the exact table, which is looked up by two indices
// instead of three.
void exactArgs(benchmark::State& state, Kernel k) {
  KernelSetup& s = setup();
  const FeatureSet set = *s.model->Model_Exact.find(0, 0);
  const StartPoint st = s.model->model_startPoint.at(0).at(0);
  runKernel(state, k, set, st[0], st[1], state.range(0));
}

void BM_CoarseNolimit(benchmark::State& st) { coarseArgs(st, modelCompareCoarseNolimitCase); }
void BM_CoarseNolimitRef(benchmark::State& st) { coarseArgs(st, ref::modelCompareCoarseNolimitCase); }
void BM_Coarse(benchmark::State& st) { coarseArgs(st, modelCompareCoarseCase); }
void BM_CoarseRef(benchmark::State& st) { coarseArgs(st, ref::modelCompareCoarseCase); }
void BM_Exact(benchmark::State& st) { exactArgs(st, exactAdapter); }
void BM_ExactRef(benchmark::State& st) { exactArgs(st, exactRefAdapter); }
void BM_ExactNolimit(benchmark::State& st) { exactArgs(st, modelCompareExactNolimitCase); }
void BM_ExactNolimitRef(benchmark::State& st) { exactArgs(st, ref::modelCompareExactNolimitCase); }

// Half widths of the windows the searches use: coarse +-10 (and a wide +-50 for a
// whole-page search), exact +-3, +-5 and +-15.
BENCHMARK(BM_CoarseNolimit)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoarseNolimitRef)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Coarse)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoarseRef)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exact)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactRef)->Arg(5)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactNolimit)->Arg(3)->Arg(15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExactNolimitRef)->Arg(3)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // This has to come before the benchmark library sees the arguments, as the unrecognised-argument
  // check would reject the flag. Returning here also keeps the child from running the benchmarks
  // and starting children itself.
  if (argc == 4 && std::strcmp(argv[1], "--peak-build") == 0) return peakBuild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
