/*
 * Gives a test its own temporary folder and message namespace, starts programs in it and reads
 * back what they logged. The constructor puts the namespace into this process's environment, and
 * run() hands that environment to each child, so peers started from one sandbox share it. A test
 * installs its programs first, then calls runHost(), then queries the logs with select() and
 * indexOf().
 */
#include "sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pw::test {

namespace fs = std::filesystem;

Sandbox::Sandbox(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / ("pwproto-" + name + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so tmpl must be writable and holds the real folder name
  // afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // Each test meets only its own windows: the titles and classes are fixed.
  std::string ns = "proto-" + name + "-" + std::to_string(::getpid());
  ::setenv("PW_MSG_NAMESPACE", ns.c_str(), 1);
}

Sandbox::~Sandbox() {
  // Any value of the variable, even an empty one, keeps the folder. The error_code overload keeps
  // a failed removal from throwing out of the destructor.
  if (std::getenv("PW_KEEP_SANDBOX") == nullptr) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string Sandbox::installWorker(const std::string& program) {
  fs::path target = dir_ / "Pagewright";
  std::error_code ec;
  // A hard link cannot cross file systems; the copy covers that case.
  fs::create_hard_link(program, target, ec);
  if (ec) fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
  return target.string();
}

void Sandbox::installDriver(const std::vector<std::string>& options) {
  // exec replaces the shell, so the driver keeps the process id its starter got. The starter's
  // arguments come first, then --log, then the options. Single quotes keep an option with spaces
  // whole, so an option must not contain one itself.
  std::string script = "#!/bin/sh\nexec '" PW_FAKEDRIVER "' \"$@\" --log '" + path("driver.log") + "'";
  for (const auto& o : options) script += " '" + o + "'";
  script += "\n";
  writeFile("driver", script);
  fs::permissions(dir_ / "driver", fs::perms::owner_all, fs::perm_options::add);
}

void Sandbox::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Sandbox::readFile(const std::string& name) const {
  std::ifstream f(dir_ / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Sandbox::run(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // argv points into the strings of all, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = path("host.out");
  // Appending lets several runs in one sandbox collect in the same file. Descriptor 1 has to be
  // opened before it is duplicated onto 2.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -2 means the program never started, unlike -1 for a timeout.
  if (rc != 0) return -2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus its number, as in a shell: signal 11 returns 139.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Checked after waitpid, so a child that has just finished still reports its own code. The
    // killed child is waited for as well, which leaves no zombie.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Sandbox::runHost(const std::vector<std::string>& options, int timeoutMs) {
  std::vector<std::string> args{"--log", path("host.log")};
  args.insert(args.end(), options.begin(), options.end());
  return run(PW_FAKEHOST, args, timeoutMs);
}

Events Sandbox::readLog(const std::string& name) const {
  Events events;
  std::ifstream f(dir_ / name);
  std::string line;
  while (std::getline(f, line)) {
    // Exceptions are off: a line cut short when its writer was killed is dropped instead of
    // failing the read. A missing file gives no events.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) events.push_back(std::move(j));
  }
  return events;
}

Events select(const Events& events, const nlohmann::json& pattern) {
  Events out;
  for (const auto& e : events) {
    bool match = true;
    // An empty pattern matches every event. contains() comes first because [] on a const object
    // needs an existing key.
    for (auto it = pattern.begin(); it != pattern.end(); ++it)
      if (!e.contains(it.key()) || e[it.key()] != it.value()) match = false;
    if (match) out.push_back(e);
  }
  return out;
}

long indexOf(const Events& events, const nlohmann::json& pattern) {
  for (size_t i = 0; i < events.size(); ++i) {
    bool match = true;
    for (auto it = pattern.begin(); it != pattern.end(); ++it)
      if (!events[i].contains(it.key()) || events[i][it.key()] != it.value()) match = false;
    if (match) return static_cast<long>(i);
  }
  return -1;
}

std::string bmpFile(int w, int h) {
  // Rows are padded to a multiple of 4 bytes: w = 1 gives 6 / 4 * 4 = 4, w = 2 gives 8.
  int row = (3 * w + 3) / 4 * 4;
  uint32_t pixels = static_cast<uint32_t>(row * h);
  std::string out(54 + pixels, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<char>(v);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + pixels);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  // A positive height means bottom-up rows, so y = 0 below is the lowest row of the picture.
  put32(22, static_cast<uint32_t>(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, pixels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) out[54 + y * row + x * 3 + c] = static_cast<char>((x * 7 + y * 13 + c * 50) & 0xFF);
  return out;
}

}  // namespace pw::test
