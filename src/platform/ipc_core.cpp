#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include "handles.h"
#include "ipc_internal.h"

namespace pw::detail {
namespace {

thread_local DWORD t_lastError = 0;

// Longest socket path the folder must leave room for: "/s/" and a process key.
constexpr size_t kSocketTail = 3 + 24;
constexpr size_t kSunPathMax = 107;

std::string makeToken() {
  const char* env = std::getenv("PW_MSG_NAMESPACE");
  std::string raw = (env != nullptr && *env != '\0') ? env : "default";
  std::string clean;
  bool altered = false;
  for (char c : raw) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    clean += ok ? c : '_';
    altered |= !ok;
  }
  if (altered || clean.size() > 40) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(raw)));
    clean = clean.substr(0, 20) + "-" + hex;
  }
  // The prefix keeps "." and ".." from ever being a folder name.
  return "ns-" + clean;
}

std::string makeNsDir() {
  const std::string& token = nsToken();
  std::string base;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    std::string cand = std::string(xdg) + "/pw-msg";
    if (cand.size() + 1 + token.size() + kSocketTail <= kSunPathMax && makePrivateDir(cand)) base = cand;
  }
  if (base.empty()) {
    std::string cand = "/tmp/pw-msg-" + std::to_string(geteuid());
    if (cand.size() + 1 + token.size() + kSocketTail <= kSunPathMax && makePrivateDir(cand)) base = cand;
  }
  std::string dir = base.empty() ? "/tmp/pw-msg-" + std::to_string(geteuid()) + "/" + token : base + "/" + token;
  if (base.empty() || !makePrivateDir(dir) || !makePrivateDir(dir + "/w") || !makePrivateDir(dir + "/s") ||
      !makePrivateDir(dir + "/p")) {
    // Said once: without the folder no window can be made or found.
    std::string line = "platform: cannot use the message folder " + dir +
                       " (it must be a folder of this user that nobody else may enter)\n";
    ssize_t rc = ::write(2, line.data(), line.size());
    (void)rc;
    return {};
  }
  return dir;
}

struct HandleTable {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};

// The handle table. Process-wide, as Windows keeps it for a process: the calls that reach it carry
// no context.
HandleTable& handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may be used during exit
  return *table;
}

}  // namespace

// The process's message namespace, made once and only read after. Both are never destroyed: the
// router thread may still use them while the process exits.
const std::string& nsToken() {
  static const std::string* token = new std::string(makeToken());
  return *token;
}

const std::string& nsDir() {
  static const std::string* dir = new std::string(makeNsDir());
  return *dir;
}

bool makePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

void setLastError(DWORD code) { t_lastError = code; }

DWORD tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

std::string executableDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

HANDLE addHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findHandle(HANDLE handle) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  auto object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

bool writeAllFd(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace pw::detail

DWORD GetLastError() { return pw::detail::t_lastError; }

void SetLastError(DWORD code) { pw::detail::t_lastError = code; }

BOOL CloseHandle(HANDLE handle) {
  // The object's own destructor releases what it holds (descriptor, name, child status) once the
  // last user is done with it.
  if (pw::detail::removeHandle(handle) == nullptr) {
    pw::detail::setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
