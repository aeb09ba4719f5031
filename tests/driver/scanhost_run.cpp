/*
 * Forks and execs scanhost with its output sent to files, then rebuilds the run from those files
 * once the process has ended. The two halves share only the pid and the paths made from dir and
 * name, so both must be given the same dir and name.
 */
#include "scanhost_run.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pw::test {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Road runScanhost(const std::string& scanhostPath, const std::string& dir, const std::string& name,
                 const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return waitScanhost(startScanhost(scanhostPath, dir, name, args, env), dir, name);
}

int startScanhost(const std::string& scanhostPath, const std::string& dir, const std::string& name,
                  const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::vector<int>& cpus) {
  // Plain concatenation: dir must end in a slash. "t/" and "a" give the folder "t/a/" beside
  // "t/a.out" and "t/a.err".
  std::string out = dir + name + "/";
  std::vector<std::string> argv = {scanhostPath, "--out", out, "--timeout", "300"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : cpus) CPU_SET(c, &set);
      // Set before execv because the affinity mask survives exec and is inherited by child
      // processes.
      sched_setaffinity(0, sizeof set, &set);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    FILE* o = std::fopen((dir + name + ".out").c_str(), "w");
    FILE* e = std::fopen((dir + name + ".err").c_str(), "w");
    if (o) dup2(fileno(o), 1);
    if (e) dup2(fileno(e), 2);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // Reached only when execv fails; _exit keeps the forked copy from running the test process's
    // exit handlers.
    _exit(127);
  }
  return pid;
}

Road waitScanhost(int pid, const std::string& dir, const std::string& name) {
  const std::string out = dir + name + "/";
  int status = 0;
  waitpid(pid, &status, 0);
  Road r;
  // A run ended by a signal has no exit code and gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readText(dir + name + ".out"));
  for (std::string l; std::getline(lines, l);) r.lines.push_back(l);
  r.log = readText(dir + name + ".err");
  std::error_code ec;
  // With ec, a missing records folder leaves the map empty instead of throwing.
  for (const auto& f : fs::directory_iterator(out + "records", ec)) {
    std::string stem = f.path().stem().string();
    size_t cut = stem.find('_');
    // The key starts at the first underscore and keeps it: "ab_1_0" becomes "_1_0".
    r.records[cut == std::string::npos ? stem : stem.substr(cut)] = readText(f.path().string());
  }
  return r;
}

}  // namespace pw::test
