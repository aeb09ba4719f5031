// CPU time per unit of work with N threads against one thread, for work that stays in registers,
// work that stays in a 256 kB cache-sized buffer and work that streams a 64 MB buffer. Each thread
// does the same fixed work on its own data, so a ratio above 1 is what the machine itself charges
// for running side by side (shared caches, memory bandwidth, sibling hardware threads): the floor
// under any program's CPU-per-page ratio between all cores and one.
//
//   floor_bench [threads...]     (default: 1, half the cores, all cores)
#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

volatile uint64_t sink;

void registers() {
  uint64_t x = 1;
  for (long i = 0; i < 400000000L; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  sink = x;
}

// Sums a buffer byte by byte, `passes` times; one byte changes between passes so that no pass
// can be skipped.
void sweep(size_t bytes, long passes) {
  std::vector<uint8_t> a(bytes, 1);
  uint64_t s = 0;
  for (long r = 0; r < passes; ++r) {
    for (size_t i = 0; i < bytes; ++i) s += a[i];
    a[static_cast<size_t>(r) % bytes]++;
  }
  sink = s;
}

// CPU seconds per thread for `work` run on n threads at once.
template <class Work>
double perThread(int n, Work work) {
  const double c0 = processCpuSeconds();
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  return (processCpuSeconds() - c0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int all = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, std::max(all / 2, 1), all};
  if (counts.front() != 1) counts.insert(counts.begin(), 1);
  struct Load {
    const char* name;
    void (*run)();
  } loads[] = {{"registers", registers},
               {"256 kB", [] { sweep(size_t{256} << 10, 4000); }},
               {"64 MB", [] { sweep(size_t{64} << 20, 16); }}};
  std::printf("%-10s", "threads");
  for (int n : counts) std::printf(" %8d", n);
  std::printf("   (CPU per unit against one thread)\n");
  for (const Load& l : loads) {
    std::printf("%-10s", l.name);
    double one = 0;
    for (int n : counts) {
      const double c = perThread(n, l.run);
      if (n == 1) one = c;
      std::printf(" %8.2f", one > 0 ? c / one : 0.0);
    }
    std::printf("\n");
  }
}
