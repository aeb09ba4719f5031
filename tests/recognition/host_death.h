// Runs of scanhost whose host process a test kills: Pagewright, its child, must end with it.
// SCANHOST_PATH names the scanhost program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pwtest {

// Lines of a file written so far.
inline size_t lineCount(const std::string& path) {
  std::ifstream f(path);
  size_t n = 0;
  for (std::string l; std::getline(f, l);) ++n;
  return n;
}

// The children of a process, from every process's parent id.
inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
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
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z' && all[close + 2] != 'X';
}

// Starts scanhost with these arguments in a message namespace of its own, its standard output to
// dir/lines.txt and standard error to dir/log.txt, and the environment given added.
inline pid_t spawnScanhost(const std::string& dir, std::vector<std::string> args,
                           const std::vector<std::string>& extraEnv) {
  const std::string ns =
      "hostdeath-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("PW_MSG_NAMESPACE=", 0) != 0) env.emplace_back(*e);
  env.push_back("PW_MSG_NAMESPACE=" + ns);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), SCANHOST_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "lines.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t host = 0;
  const int rc = posix_spawn(&host, SCANHOST_PATH, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? host : 0;
}

// Waits for `lines` sheet lines from the host; false when they did not come.
inline bool linesCame(const std::string& dir, size_t lines) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (lineCount(dir + "lines.txt") < lines && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return lineCount(dir + "lines.txt") >= lines;
}

// Kills the host and collects it.
inline bool killHost(pid_t host) {
  int status = 0;
  return ::kill(host, SIGKILL) == 0 && ::waitpid(host, &status, 0) == host;
}

}  // namespace pwtest
