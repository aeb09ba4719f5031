// Shared internals of the platform layer: the per-user namespace folder, the handle table and
// process objects. Not for callers outside src/platform.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "win32_types.h"

namespace pw::detail {

// Per-user, per-namespace folder (mode 0700), created on first use; empty when it cannot be
// made safely (wrong owner, a symbolic link, a path too long for a socket).
const std::string& nsDir();
// The namespace as it appears in names outside the folder (shared memory).
const std::string& nsToken();
// Creates path with mode 0700 if needed and checks that it is a real folder of this user that
// nobody else may enter.
bool makePrivateDir(const std::string& path);

void setLastError(DWORD code);
DWORD tickCount();

// FNV-1a of a text: short fixed-width names for long namespaces and mapping names.
inline uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Folder of the running executable, without a trailing '/'.
std::string executableDir();

// Objects behind HANDLEs. A handle stays valid until CloseHandle, whatever else happens.
struct KernelObject {
  virtual ~KernelObject() = default;
};
HANDLE addHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findHandle(HANDLE handle);
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> handleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(findHandle(handle));
}

// A child process started by CreateProcessW.
struct ProcessObject : KernelObject {
  pid_t pid = 0;
  int pidfd = -1;  // readable once the process has ended
  std::mutex mutex;
  bool ended = false;
  DWORD exitCode = 259;  // STILL_ACTIVE
  bool terminated = false;
  UINT terminateCode = 0;

  // Collects the exit status when the process has ended; true once it has.
  bool checkEnded();
  ~ProcessObject() override;
};

// The thread handle of a started process: it ends with the process.
struct ThreadObject : KernelObject {
  std::shared_ptr<ProcessObject> process;
};

std::shared_ptr<ProcessObject> processOf(HANDLE handle);

// Writes all n bytes, again after an interrupted write; false on any other failure.
bool writeAllFd(int fd, const void* data, size_t n);

}  // namespace pw::detail
