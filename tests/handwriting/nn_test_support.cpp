/*
 * Supplies network tests with reference numbers, inputs and a place to run. Golden files hold
 * named blocks of numbers, and fixture makes repeatable inputs; toWorking and toNatural convert
 * between row-by-row order and the column-by-column order of the working arrays, and undo each
 * other. The rest handles temporary folders, whole-file text, the process's current directory and
 * child programs, whose standard output goes to a file that readText then reads back.
 */
#include "nn_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "seeded.h"

extern char** environ;

namespace nntest {

std::map<std::string, std::vector<double>> readGolden(const std::string& name) {
  std::ifstream in(std::string(NN_GOLDEN_DIR) + "/" + name);
  if (!in) throw std::runtime_error("no golden file " + name);
  std::map<std::string, std::vector<double>> out;
  std::string block;
  size_t count = 0;
  // Each block is a name, a count and that many numbers. If the file ends too early, std::stod
  // gets an empty string and throws, so a cut file cannot pass as a short block.
  while (in >> block >> count) {
    std::vector<double>& v = out[block];
    for (size_t i = 0; i < count; ++i) {
      std::string t;
      in >> t;
      v.push_back(std::stod(t));
    }
  }
  return out;
}

// Within a channel the working order runs down each column: 2 rows of 3, natural 0 1 2 3 4 5,
// become 0 3 1 4 2 5. The vector must hold c * h * w values.
std::vector<double> toWorking(const std::vector<double>& natural, int64_t c, int64_t h, int64_t w) {
  std::vector<double> out(natural.size());
  for (int64_t k = 0; k < c; ++k)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) out[(k * w + x) * h + y] = natural[(k * h + y) * w + x];
  return out;
}

std::vector<double> toNatural(const std::vector<double>& working, int64_t c, int64_t h, int64_t w) {
  std::vector<double> out(working.size());
  for (int64_t k = 0; k < c; ++k)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) out[(k * h + y) * w + x] = working[(k * w + x) * h + y];
  return out;
}

std::vector<double> fixture(uint64_t seed, uint64_t stream, size_t count, int64_t kmax) {
  std::vector<double> v(count);
  const uint64_t span = static_cast<uint64_t>(2 * kmax + 1);
  // The remainder covers 0 to 2 * kmax, so values lie from -kmax/1024 to kmax/1024 in steps of
  // 1/1024, which doubles hold exactly.
  for (size_t p = 0; p < count; ++p)
    v[p] = static_cast<double>(static_cast<int64_t>(pw::nnkit::draw(seed, stream, p) % span) - kmax) / 1024.0;
  return v;
}

std::string freshFolder(const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("pw-nn-" + name + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  return tmpl + "/";
}

WorkingDirectory::WorkingDirectory(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}

// The error code overload keeps the destructor from throwing when the old folder is gone.
WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // Continues after the whole match, so overlapping matches count once; needle must not be empty.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               std::string* out, bool keepErrors) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outFile = dir.empty() ? std::string("/dev/null") : dir + "stdout.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // File actions run in the order added, so the output file is opened after the change of folder;
  // dir has to be absolute and end in a slash.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!keepErrors) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (out && !dir.empty()) *out = readText(outFile);
  // A child ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nntest
