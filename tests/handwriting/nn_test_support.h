// Helpers of the network tests: golden files, layout conversions, seeded fixtures and a working
// folder of the test's own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nntest {

// The blocks of a golden file: name -> values.
std::map<std::string, std::vector<double>> readGolden(const std::string& name);

// [c][y][x] row-major to the working layout (c * w + x) * h + y, and back.
std::vector<double> toWorking(const std::vector<double>& natural, int64_t c, int64_t h, int64_t w);
std::vector<double> toNatural(const std::vector<double>& working, int64_t c, int64_t h, int64_t w);

// Values k / 1024 with k = draw % (2 kmax + 1) - kmax, as the oracle's small fixtures.
std::vector<double> fixture(uint64_t seed, uint64_t stream, size_t count, int64_t kmax);

// A fresh folder under the temporary folder, ending in "/"; removed by the caller's guard.
std::string freshFolder(const std::string& name);

// Changes the working directory for the guard's lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string old_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);

// Runs program with args to its end. With dir it runs there and its standard output is read into
// *out (through dir + "stdout.txt"); without, its standard output goes nowhere. Standard error
// goes nowhere unless keepErrors. The exit status, or -1 when it did not start or end normally.
int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir = "",
               std::string* out = nullptr, bool keepErrors = false);

// How many times needle occurs in text.
size_t countOf(const std::string& text, const std::string& needle);

inline constexpr uint64_t kGoldenSeed = 7;

}  // namespace nntest
