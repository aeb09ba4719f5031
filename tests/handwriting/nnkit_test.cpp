// nnkit as a program: a seeded digit network in a working folder, one picture through the real
// load and pass, the outputs against the oracle; and its exit codes for a failed load and a
// refused pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "nn_test_support.h"

namespace {

using namespace nntest;
namespace fs = std::filesystem;

// Runs nnkit with args in dir; standard output into out. Returns the exit status or -1.
int runNnkit(const std::vector<std::string>& args, const std::string& dir, std::string& out) {
  return runProgram(NNKIT_PATH, args, dir, &out, true);
}

TEST(Nnkit, ForwardPassOfTheGeneratedDigitNetwork) {
  const std::string dir = freshFolder("nnkit");
  std::string out;
  ASSERT_EQ(runNnkit({"picture", "--net", "digit", "--seed", "7", "--index", "1", "--out", dir + "p1.bin"}, dir, out),
            0);
  // No nnPara yet: the load fails.
  EXPECT_EQ(runNnkit({"forward", "--net", "digit", "--input", "p1.bin"}, dir, out), 1);
  ASSERT_EQ(runNnkit({"gen", "--net", "digit", "--seed", "7", "--dir", dir}, dir, out), 0);
  ASSERT_EQ(runNnkit({"forward", "--net", "digit", "--input", "p1.bin"}, dir, out), 0);
  std::istringstream lines(out);
  std::vector<double> got;
  for (std::string l; std::getline(lines, l);) got.push_back(std::stod(l));
  const std::vector<double> want = readGolden("digit.txt").at("picture1");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
  // A picture of another size is refused.
  writeText(dir + "short.bin", std::string(8 * 100, '\0'));
  EXPECT_EQ(runNnkit({"forward", "--net", "digit", "--input", "short.bin"}, dir, out), 2);
  fs::remove_all(dir);
}

}  // namespace
