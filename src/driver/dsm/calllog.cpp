#include "calllog.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace twdsm {
namespace {

// The call log of the manager. Process-wide: the manager's plain C entry points have a fixed
// signature that no caller can hand a context through.
std::mutex& logMutex() {
  static auto* m = new std::mutex;
  return *m;
}
int logFd = -1;

}  // namespace

void logOpen(const std::string& path) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (logFd >= 0) ::close(logFd);
  logFd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void logClose() {
  std::lock_guard<std::mutex> lock(logMutex());
  if (logFd >= 0) ::close(logFd);
  logFd = -1;
}

void logLine(const nlohmann::json& line) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (logFd < 0) return;
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One write per line, so a reader never sees half a line.
  ssize_t n = ::write(logFd, text.data(), text.size());
  (void)n;
}

void logMemoryRefusal(const char* call, const std::string& handle, const char* reason) {
  logLine({{"mem", call}, {"handle", handle}, {"refused", reason}});
}

}  // namespace twdsm
