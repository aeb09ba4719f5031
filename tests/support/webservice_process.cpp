/*
 * Runs the web service as a child process and steers it over HTTP. start() picks the data folder
 * and the key, spawns the program with its standard output on a pipe and reads the port from the
 * first line. The control methods need that port and go through call(), which sends the key and
 * turns an unexpected answer into an exception. pid_ tells whether a child is running: stop() ends
 * and reaps it, and only then does removeData() delete the folder.
 */
#include "webservice_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <httplib.h>

extern char** environ;

namespace pw::test {

namespace fs = std::filesystem;

std::string WebServiceProcess::programPath() {
  if (const char* p = std::getenv("PW_WEBSERVICE")) return p;
  return PW_WEBSERVICE_PATH;
}

// Each of the 32 hex digits is one draw modulo 16; a draw of 27 gives index 11, the digit b.
static std::string randomKey() {
  std::random_device rd;
  static const char* d = "0123456789abcdef";
  std::string k;
  for (int i = 0; i < 32; ++i) k += d[rd() % 16];
  return k;
}

std::string WebServiceProcess::start(const std::vector<std::string>& extra, bool keepData) {
  if (running()) return "already running";
  // A first start with keepData has no folder yet and makes one as well.
  if (!keepData || dir_.empty()) {
    const char* base = std::getenv("PW_TEST_TMP");
    std::string tmpl = std::string(base && *base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) +
                       "/pw-webservice.XXXXXX";
    // mkdtemp() replaces the six X in the string's own buffer, so tmpl holds the real path
    // afterwards.
    if (!mkdtemp(tmpl.data())) return "cannot make a temporary folder";
    dir_ = tmpl;
  }
  // The key outlives stop(), so a restarted service accepts the same one.
  if (key_.empty()) key_ = randomKey();
  std::vector<std::string> args;
  for (std::string a : launcher) {
    // Replaces the first placeholder in each argument; 6 is its length.
    if (size_t at = a.find("{data}"); at != std::string::npos) a.replace(at, 6, dir_);
    args.push_back(a);
  }
  for (const std::string& a : {programPath(), std::string("--data"), dir_, std::string("--sample"),
                               std::string("--control-key"), key_, std::string("--port"), std::string("0")})
    args.push_back(a);
  args.insert(args.end(), extra.begin(), extra.end());
  // These pointers refer into args, which must not change until the spawn. The closing null
  // pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Both pipe ends close in the child on exec, but the duplicate on descriptor 1 does not inherit
  // that flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this write end still open, read() would never report the end of output when the child
  // dies early.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return "cannot start " + args[0];
  }
  // Set before the wait, so that stop() can end the child if the start line does not come.
  pid_ = pid;
  // The first line names the port; the sample papers are generated before it comes.
  std::string line;
  // One deadline for the whole line: each round polls only for the time left, so output in small
  // pieces cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const std::string prefix = "webservice listening on http://127.0.0.1:";
  // True unless the text begins with the prefix, since the search may match at position 0 only.
  if (line.rfind(prefix, 0) != 0) {
    stop();
    return "no start line from the web service: " + line;
  }
  port_ = std::atoi(line.c_str() + prefix.size());
  return {};
}

int WebServiceProcess::stop() {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    // An exit code of 3 gives 3, and an end by SIGTERM, signal 15, gives 128 + 15 = 143.
    if (waitpid(pid_, &st, 0) == pid_) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    pid_ = -1;
  }
  return status;
}

void WebServiceProcess::removeData() {
  if (!dir_.empty() && !running()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // With the name cleared, the next start() makes a new folder even with keepData.
    dir_.clear();
  }
}

nlohmann::json WebServiceProcess::call(const std::string& method, const std::string& path, const nlohmann::json& body,
                                       int want) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60, 0);
  httplib::Headers h = {{"X-Control-Key", key_}};
  httplib::Result r = method == "GET"    ? c.Get(path.c_str(), h)
                      : method == "POST" ? c.Post(path.c_str(), h, body.dump(), "application/json")
                                         : c.Delete(path.c_str(), h);
  if (!r) throw std::runtime_error("control request failed: " + path);
  // The status must match exactly, so a 200 where 204 is wanted throws too. An empty body, as with
  // 204, becomes a null value.
  if (r->status != want) throw std::runtime_error("control " + path + ": status " + std::to_string(r->status));
  if (r->body.empty()) return nullptr;
  return nlohmann::json::parse(r->body);
}

int WebServiceProcess::addFault(const nlohmann::json& rule) {
  return call("POST", "/_control/faults", rule, 201)["id"];
}
void WebServiceProcess::clearFaults() { call("DELETE", "/_control/faults", nullptr, 204); }
void WebServiceProcess::releaseFault(int id) {
  call("POST", "/_control/faults/" + std::to_string(id) + "/release", nullptr, 204);
}
nlohmann::json WebServiceProcess::faults() { return call("GET", "/_control/faults", nullptr, 200); }
nlohmann::json WebServiceProcess::log() { return call("GET", "/_control/log", nullptr, 200); }
nlohmann::json WebServiceProcess::pairs() { return call("GET", "/_control/pairs", nullptr, 200); }
std::string WebServiceProcess::captchaText(const std::string& token) {
  return call("GET", "/_control/captcha/" + token, nullptr, 200)["text"];
}
std::string WebServiceProcess::newestCaptchaText() { return call("GET", "/_control/captcha", nullptr, 200)["text"]; }
std::string WebServiceProcess::smsCode(const std::string& mobile) {
  return call("GET", "/_control/sms?mobile=" + mobile, nullptr, 200)["code"];
}
void WebServiceProcess::advanceClock(long long seconds) {
  call("POST", "/_control/clock", {{"advance", seconds}}, 200);
}
void WebServiceProcess::setTempletKeys(const std::vector<std::string>& keys) {
  call("POST", "/_control/templet_keys", {{"keys", keys}}, 204);
}

}  // namespace pw::test
