/*
 * Writes events as single JSON lines to a file descriptor, turns message numbers into names and
 * reads whole files. The descriptor chosen at construction decides what write does later: with a
 * negative one it returns at once, so ok() is the way to notice a failed open. Times come from the
 * steady clock, so setting the system clock does not disturb them.
 */
#include "peer_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "protocol.h"

namespace pw::peer {

PeerLog::PeerLog(const std::string& path) : start_(std::chrono::steady_clock::now()) {
  if (path.empty()) {
    // own_ stays false here, so the destructor leaves standard error open for the rest of the
    // process.
    fd_ = 2;
    return;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  own_ = fd_ >= 0;
}

PeerLog::~PeerLog() {
  if (own_) ::close(fd_);
}

void PeerLog::write(nlohmann::json event) {
  if (fd_ < 0) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  event["t"] = ms.count();
  event["pid"] = static_cast<long>(::getpid());
  // Invalid UTF-8 becomes replacement characters instead of making dump throw, and indent -1 keeps
  // the event on one line.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const char* p = line.data();
  size_t n = line.size();
  // A short write continues where it stopped and an interrupted one is retried; any other failure
  // drops the rest of the line.
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

std::string messageName(unsigned msg) {
  switch (msg) {
    case WM_JUDGE_PROGRESS:
      return "WM_JUDGE_PROGRESS";
    case WM_SCAN_PROGRESS:
      return "WM_SCAN_PROGRESS";
    case WM_GET_CONFIG:
      return "WM_GET_CONFIG";
    case WM_NEXT_SCAN:
      return "WM_NEXT_SCAN";
    case WM_EXIT_SCAN:
      return "WM_EXIT_SCAN";
    case WM_PRINTER_DONE:
      return "WM_PRINTER_DONE";
    case WM_TRANSFERRED_DATA:
      return "WM_TRANSFERRED_DATA";
    case WM_DRIVER_HWND:
      return "WM_DRIVER_HWND";
    case WM_NEXT_ACQUIRE:
      return "WM_NEXT_ACQUIRE";
    case WM_STOP_ACQUIRE:
      return "WM_STOP_ACQUIRE";
    case 0x004A:
      return "WM_COPYDATA";
    case 0x0113:
      return "WM_TIMER";
    default:
      break;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04x", msg);
  return buf;
}

// Each direction has its own names, so a number without one in that direction comes out as
// "copydata-" and its decimal value.
std::string copyDataName(unsigned long dwData, bool toHost) {
  if (toHost) {
    if (dwData == COPYDATA_QUERY_FORMAT_MODEL) return "COPYDATA_QUERY_FORMAT_MODEL";
    if (dwData == COPYDATA_WRITE_CHECK_JOB) return "COPYDATA_WRITE_CHECK_JOB";
  } else {
    if (dwData == COPYDATA_CONFIG_REPLY) return "COPYDATA_CONFIG_REPLY";
    if (dwData == COPYDATA_FORMAT_MODEL_REPLY) return "COPYDATA_FORMAT_MODEL_REPLY";
  }
  return "copydata-" + std::to_string(dwData);
}

bool readFile(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; after an error out keeps what was read before
  // it.
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace pw::peer
