/*
 * Gives a test a private folder, starts drivehost on it as a child process and turns the logs it
 * leaves into a Result to query. The case is shaped first, through manager(), scanIni(), source(),
 * config and files in pagesDir(). run() then writes twain.json from that state, blocks until
 * drivehost ends and reads the logs back. The Result methods filter those JSON lines and keep
 * their order.
 */
#include "driver_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace drvtest {
namespace fs = std::filesystem;

// End reports carry the same message name, so the key "page" is what tells a page apart.
std::vector<json> Result::pages() const {
  std::vector<json> out;
  for (const auto& l : host)
    if (l.value("msg", "") == "WM_TRANSFERRED_DATA" && l.contains("page")) out.push_back(l);
  return out;
}

std::vector<json> Result::ends() const {
  std::vector<json> out;
  for (const auto& l : host)
    if (l.contains("end") && l.value("msg", "") == "WM_TRANSFERRED_DATA") out.push_back(l);
  return out;
}

// A set logged without values still gets an entry, as -99999.0, so it spoils a compared sequence
// instead of dropping out of it.
std::vector<std::pair<int, double>> Result::capabilitySets() const {
  std::vector<std::pair<int, double>> out;
  for (const auto& l : calls)
    if (l.value("dat", "") == "DAT_CAPABILITY" && l.value("msg", "") == "MSG_SET")
      out.emplace_back(l["cap"].get<int>(), l.contains("values") ? l["values"][0].get<double>() : -99999.0);
  return out;
}

int Result::count(const std::string& dat, const std::string& msg) const {
  int n = 0;
  for (const auto& l : calls)
    if (l.value("dat", "") == dat && l.value("msg", "") == msg) ++n;
  return n;
}

DriverRun::DriverRun() {
  fs::create_directories(pagesDir());
  fs::create_directories(outDir());
  fs::create_directories(appDir());
  fs::copy_file(PW_BIN_DIR_PATH "/driver", appDir() + "/driver");
  manager("libTWAINDSM.so");
  source_ = {
      {"productName", "Folder"}, {"manufacturer", "Test Maker"}, {"productFamily", "Folders"}, {"pages", pagesDir()}};
  config = json::object();
}

void DriverRun::manager(const std::string& name, bool fake) {
  // Both names are removed first: at most one manager is left, and copy_file() would throw on an
  // existing target.
  for (const char* n : {"libTWAINDSM.so", "libTWAIN_32.so"}) fs::remove(appDir() + "/" + n);
  if (name.empty()) return;
  fs::copy_file(fake ? PW_FAKE_MANAGER : PW_BIN_DIR_PATH "/libTWAINDSM.so", appDir() + "/" + name);
}

void DriverRun::scanIni(const std::string& text) { std::ofstream(appDir() + "/scan.ini") << text; }

json& DriverRun::source(json extra) {
  // Settings from several calls add up in the member; a repeated key takes the last value.
  for (auto& [k, v] : extra.items()) source_[k] = v;
  return source_;
}

Result DriverRun::run(const std::vector<std::string>& hostArgs, long timeoutMs) {
  // A copy, so config stays as the test set it. "sane" is a switch for this function: it keeps the
  // folder source out and is erased before the file is written.
  json cfg = config;
  if (!cfg.contains("log")) cfg["log"] = dir_.path() + "/calls.jsonl";
  if (!cfg.contains("sources") && !cfg.value("sane", false)) cfg["sources"] = json::array({source_});
  cfg.erase("sane");
  twtest::writeJson(dir_.path() + "/twain.json", cfg);
  std::string hostLog = dir_.path() + "/host.log";
  std::string errFile = dir_.path() + "/stderr.txt";
  std::vector<std::string> args = {PW_BIN_DIR_PATH "/drivehost",
                                   "--driver",
                                   appDir() + "/driver",
                                   "--out",
                                   outDir(),
                                   "--log",
                                   hostLog,
                                   "--timeout-ms",
                                   std::to_string(timeoutMs)};
  args.insert(args.end(), hostArgs.begin(), hostArgs.end());
  // Keeps the namespaces of runs in one process apart: with pid 500 they are drv-500-1, drv-500-2
  // and so on.
  static int serial = 0;
  std::string ns = "drv-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PW_TWAIN_CONFIG", (dir_.path() + "/twain.json").c_str(), 1);
    setenv("PW_MSG_NAMESPACE", ns.c_str(), 1);
    setenv("PW_DEBUG_OUTPUT", "1", 1);
    FILE* err = std::fopen(errFile.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.host = twtest::readLog(hostLog);
  // The file can be missing, as when no manager is opened; calls then stays empty. A test that
  // puts another "log" in config gets no calls either.
  if (fs::exists(dir_.path() + "/calls.jsonl")) r.calls = twtest::readLog(dir_.path() + "/calls.jsonl");
  std::ifstream in(errFile);
  r.stderrText.assign(std::istreambuf_iterator<char>(in), {});
  // Whatever the case, driver only makes legal calls and frees only what it was given.
  for (const auto& l : r.calls) {
    EXPECT_NE(l.value("cc", 0), 11) << "TWCC_SEQERROR: " << l.dump();
    EXPECT_FALSE(l.contains("mem")) << "refused memory call: " << l.dump();
  }
  return r;
}

int runDriverDirectly(const std::string& driver, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(driver.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // 1000 polls 10 ms apart make the 10 s limit. An end by signal gives -2, distinct from the -1 of
  // a hang; after SIGKILL the blocking waitpid() reaps the child.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace drvtest
