/*
 * Provides Windows-style shared memory on POSIX shared memory objects, or on a memfd when there is
 * no name. Creating or opening puts a descriptor behind a handle; mapping a view takes the
 * descriptor from that handle and records the address range in a table shared by the whole
 * process. Unmapping and address queries use only that table, so a view outlives its handle.
 * Failures set the thread's last error and return null, FALSE or 0.
 */
#include "filemap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ipc_internal.h"
#include "utf.h"

namespace pw::detail {
namespace {

// Owns the descriptor. The handle table and running calls share the object, so a close on one
// thread does not take the descriptor from a call still using it on another.
struct MappingObject : KernelObject {
  int fd = -1;
  std::string shmName;  // empty for an unnamed mapping
  bool creator = false;
  bool writable = false;

  ~MappingObject() override {
    // The creator's close takes the name away, as the last handle does on Windows; only when the
    // name still refers to this object, not to a newer mapping made under the same name.
    if (creator && !shmName.empty()) {
      struct stat mine {
      }, named{};
      int other = ::shm_open(shmName.c_str(), O_RDONLY, 0);
      if (other >= 0) {
        // An inode number is unique only within its device, so both must match.
        if (::fstat(fd, &mine) == 0 && ::fstat(other, &named) == 0 && mine.st_ino == named.st_ino &&
            mine.st_dev == named.st_dev)
          ::shm_unlink(shmName.c_str());
        ::close(other);
      }
    }
    if (fd >= 0) ::close(fd);
  }
};

// The length is kept because munmap needs it and UnmapViewOfFile receives only an address.
struct View {
  size_t length;
  bool writable;
};

struct Views {
  std::mutex mutex;
  std::map<uintptr_t, View> byStart;
};

// The mapped views. Process-wide, as Windows keeps it for a process: the calls that reach it carry
// no context.
Views& views() {
  // Never destroyed, so calls made while the process exits still find it.
  static Views* v = new Views;
  return *v;
}

// "/pw-<uid>-<namespace>-<name>", the name's unusual bytes written as %XX.
std::string shmNameFor(std::string name) {
  // At most one prefix is removed, and its case must match.
  for (const char* prefix : {"Global\\", "Local\\"}) {
    size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) {
      name.erase(0, n);
      break;
    }
  }
  std::string enc;
  // The unsigned type keeps bytes above 127 at two hex digits. '%' is escaped too, so different
  // names stay different: "My Map" gives "My%20Map", while "My%20Map" gives "My%2520Map".
  for (unsigned char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (ok) {
      enc += static_cast<char>(c);
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      enc += b;
    }
  }
  std::string full = "/pw-" + std::to_string(::geteuid()) + "-" + nsToken() + "-" + enc;
  // A name of 300 bytes becomes 200 + 1 + 16 = 217. The hash covers the full name, so long names
  // that share their first 200 bytes still differ.
  if (full.size() > 240) {
    char h[17];
    snprintf(h, sizeof h, "%016llx", static_cast<unsigned long long>(fnv1a(full)));
    full = full.substr(0, 200) + "-" + h;
  }
  return full;
}

// Another user's object under our name is never used.
bool ownedRegularFile(int fd, struct stat& st) {
  // Checks the open descriptor, not the name, so the answer concerns the very object that will be
  // used.
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

HANDLE createMapping(HANDLE file, DWORD protect, DWORD high, DWORD low, const std::string* name) {
  if (file != INVALID_HANDLE_VALUE) {
    setLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The size arrives in halves: high 1 and low 0 mean 4 GiB.
  uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  m->writable = protect == PAGE_READWRITE;
  bool existed = false;
  if (name == nullptr) {
    m->fd = ::memfd_create("pw-mapping", MFD_CLOEXEC);
  } else {
    m->shmName = shmNameFor(*name);
    // Create, or open the one that exists; retried when it vanishes between the two steps.
    for (int attempt = 0; attempt < 3 && m->fd < 0; ++attempt) {
      // O_EXCL lets exactly one process create the object. It is opened for writing even under
      // PAGE_READONLY, because ftruncate below needs that.
      m->fd = ::shm_open(m->shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      existed = m->fd < 0 && errno == EEXIST;
      if (existed) m->fd = ::shm_open(m->shmName.c_str(), O_RDWR, 0);
      if (m->fd < 0 && errno != ENOENT) break;
    }
    // Set before the checks below: if one fails, dropping m also removes the name just created.
    m->creator = !existed && m->fd >= 0;
  }
  struct stat st {};
  if (m->fd < 0 || !ownedRegularFile(m->fd, st)) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // An existing mapping grows to the size asked for; it never shrinks under its readers.
  if (static_cast<uint64_t>(st.st_size) < size && ::ftruncate(m->fd, static_cast<off_t>(size)) != 0) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = addHandle(m);
  // Success is written too, so an older code cannot be taken for news of an existing mapping.
  setLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE openMapping(DWORD access, const std::string* name) {
  if (name == nullptr) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  m->shmName = shmNameFor(*name);
  // creator stays false here, so closing an opened mapping leaves the name in place.
  m->writable = (access & FILE_MAP_WRITE) != 0;
  m->fd = ::shm_open(m->shmName.c_str(), m->writable ? O_RDWR : O_RDONLY, 0);
  if (m->fd < 0) {
    setLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st {};
  if (!ownedRegularFile(m->fd, st)) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return addHandle(m);
}

}  // namespace
}  // namespace pw::detail

using namespace pw::detail;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCSTR name) {
  std::string n = name != nullptr ? name : "";
  return createMapping(file, protect, high, low, name != nullptr ? &n : nullptr);
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD high, DWORD low, LPCWSTR name) {
  std::string n = name != nullptr ? pw::wideToUtf8(name) : "";
  return createMapping(file, protect, high, low, name != nullptr ? &n : nullptr);
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
  std::string n = name != nullptr ? name : "";
  return openMapping(access, name != nullptr ? &n : nullptr);
}

HANDLE OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
  std::string n = name != nullptr ? pw::wideToUtf8(name) : "";
  return openMapping(access, name != nullptr ? &n : nullptr);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  // Null for an unknown handle and also for one that names another kind of object, such as a
  // process.
  auto m = handleAs<MappingObject>(mapping);
  if (!m) {
    setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !m->writable) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st {};
  // The size is read at each call because another process may have grown the mapping since.
  if (::fstat(m->fd, &st) != 0) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Refusing an offset at or past the end keeps size - offset above zero. With 4096-byte pages and
  // a size of 10000, offset 4096 and bytes 0 map 5904 bytes.
  if (offset % page != 0 || offset >= size) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t length = bytes != 0 ? bytes : size - offset;
  // A view never reaches past the end of the mapping, where reading would fault.
  if (length > size - offset) {
    setLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* p =
      ::mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mutex);
  // Keeps the exact length, not rounded up to pages; VirtualQuery reports sizes from it.
  v.byStart[reinterpret_cast<uintptr_t>(p)] = View{static_cast<size_t>(length), write};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  Views& v = views();
  // Held over both munmap and erase: a thread that is handed the freed address by mmap must wait
  // to record it, so its new entry is not erased with the old one.
  std::lock_guard<std::mutex> lock(v.mutex);
  // Only the exact start of a view matches; an address inside it is refused.
  auto it = v.byStart.find(reinterpret_cast<uintptr_t>(baseAddress));
  if (it == v.byStart.end()) {
    setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ::munmap(const_cast<void*>(baseAddress), it->second.length);
  v.byStart.erase(it);
  return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  Views& v = views();
  std::lock_guard<std::mutex> lock(v.mutex);
  // Finds the first view starting above the address. Views do not overlap, so only the one before
  // it can hold the address.
  auto it = v.byStart.upper_bound(a);
  if (it == v.byStart.begin()) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  --it;
  uintptr_t start = it->first, end = it->first + it->second.length;
  // Catches gaps between views and the rest of a last page beyond the exact length.
  if (a >= end) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to a page: 5000 bytes into a 10000-byte view with 4096-byte pages, the base is
  // start + 4096 and RegionSize 5904.
  uintptr_t base = a - (a - start) % page;
  DWORD protect = it->second.writable ? PAGE_READWRITE : PAGE_READONLY;
  *info = MEMORY_BASIC_INFORMATION{reinterpret_cast<PVOID>(base),
                                   reinterpret_cast<PVOID>(start),
                                   protect,
                                   static_cast<SIZE_T>(end - base),
                                   MEM_COMMIT,
                                   protect,
                                   MEM_MAPPED};
  return sizeof(MEMORY_BASIC_INFORMATION);
}
