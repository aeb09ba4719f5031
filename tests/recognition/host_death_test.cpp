// A host that dies in the middle of a long folder batch: Pagewright notices between two pictures
// and is gone within seconds, and nothing more appears in the result folder after that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake_fixtures.h"
#include "sheetgen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t lineCount(const std::string& path) {
  std::ifstream f(path);
  size_t n = 0;
  for (std::string l; std::getline(f, l);) ++n;
  return n;
}

// The children of a process, from every process's parent id.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Alive, and not a zombie waiting for its new parent to collect it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z' && all[close + 2] != 'X';
}

// Every file under dir with its size and modification time.
std::map<std::string, std::pair<uintmax_t, int64_t>> snapshot(const std::string& dir) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    out[e.path().string()] = {e.file_size(ec),
                              static_cast<int64_t>(e.last_write_time(ec).time_since_epoch().count())};
  }
  return out;
}

TEST(HostDeath, PagewrightEndsWithItsHostMidBatch) {
  const std::string dir = pwtest::freshFolder("hostdeath");
  pw::sheetgen::Options o;
  // Enough that the host dies with most of the batch still to come (it dies after 50), and no
  // more: every sheet costs its generation and its recognition.
  o.sheets = 120;
  o.jpegScans = true;
  o.judgeTypes = {1, 2};
  o.perType = 2;
  o.student = pw::sheetgen::StudentMode::kCode;
  pw::sheetgen::Truth truth;
  ASSERT_EQ(pw::sheetgen::generate(o, dir + "gen/", &truth), "");
  fs::create_directories(dir + "templates");
  fs::rename(dir + "gen/template", dir + "templates/" + truth.Uuid);
  // The JPEG sides are read by the pattern of scan.ini beside Pagewright, as an installation does.
  fs::create_directories(dir + "worker");
  fs::copy_file(PAGEWRIGHT_PATH, dir + "worker/Pagewright");
  fs::copy_file(truth.ScanFolder + "scan.ini", dir + "worker/scan.ini");
  const std::string out = dir + "out/";
  fs::create_directories(out);

  const std::string ns = "hostdeath-" + std::to_string(::getpid());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("PW_MSG_NAMESPACE=", 0) != 0) env.emplace_back(*e);
  env.push_back("PW_MSG_NAMESPACE=" + ns);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{SCANHOST_PATH, "--templates", dir + "templates", "--scan-ini", "--out", out,
                                "--worker", dir + "worker/Pagewright", "--timeout", "900"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "lines.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t host = 0;
  ASSERT_EQ(posix_spawn(&host, SCANHOST_PATH, &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Fifty sheets reach the host.
  const auto limit = Clock::now() + std::chrono::minutes(10);
  while (lineCount(dir + "lines.txt") < 50 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(lineCount(dir + "lines.txt"), 50u) << "the batch did not get going";
  std::vector<pid_t> workers = childrenOf(host);
  ASSERT_EQ(workers.size(), 1u);
  const pid_t worker = workers[0];

  ASSERT_EQ(::kill(host, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(host, &status, 0), host);
  const auto died = Clock::now();
  while (running(worker) && Clock::now() - died < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(running(worker)) << "Pagewright outlived its host by a minute";

  // It stopped in the middle of the batch.
  const auto atEnd = snapshot(out);
  size_t pictures = 0;
  for (const auto& [path, info] : atEnd)
    if (path.size() > 4 && path.substr(path.size() - 4) == ".png") ++pictures;
  EXPECT_LT(pictures, 2u * static_cast<size_t>(o.sheets));
  std::error_code ec;
  fs::remove_all(dir, ec);  // a batch of this size is not left behind
}

}  // namespace
