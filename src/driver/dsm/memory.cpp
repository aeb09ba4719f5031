#include "memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "calllog.h"

namespace twdsm {
namespace {

// Table handles live in the upper half of the address space, where no user pointer can be:
// a caller that uses one without locking it faults at once instead of scribbling somewhere.
constexpr uintptr_t kHandleBase = 0xFFFFA5A500000000ull;

struct Table {
  std::mutex mu;
  bool heap = false;
  uint64_t nextId = 1;
  std::map<uintptr_t, std::vector<uint8_t>> blocks;
};

// Process-wide: the manager's plain C entry points have a fixed signature that no caller can
// hand a context through.
Table& table() {
  static Table* t = new Table;  // never destroyed: calls may come during unload
  return *t;
}

std::string handleText(TW_HANDLE h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return buf;
}

bool isTableHandle(uintptr_t v) { return v >= kHandleBase && ((v - kHandleBase) & 0xF) == 0; }

}  // namespace

void memSetHeapMode(bool heap) {
  std::lock_guard<std::mutex> lock(table().mu);
  table().heap = heap;
}

bool memHeapMode() {
  std::lock_guard<std::mutex> lock(table().mu);
  return table().heap;
}

TW_HANDLE memAllocate(TW_UINT32 size) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.heap) return std::calloc(size ? size : 1, 1);
  uintptr_t h = kHandleBase + (t.nextId++ << 4);
  try {
    t.blocks.emplace(h, std::vector<uint8_t>(size, 0));
  } catch (...) {
    return nullptr;
  }
  return reinterpret_cast<TW_HANDLE>(h);
}

void memFree(TW_HANDLE handle) {
  Table& t = table();
  const char* refused = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.heap) {
      std::free(handle);
      return;
    }
    auto v = reinterpret_cast<uintptr_t>(handle);
    auto it = t.blocks.find(v);
    if (it != t.blocks.end()) {
      t.blocks.erase(it);
      return;
    }
    refused = (isTableHandle(v) && ((v - kHandleBase) >> 4) < t.nextId && v != kHandleBase) ? "freed" : "unknown";
  }
  logMemoryRefusal("free", handleText(handle), refused);
}

TW_MEMREF memLock(TW_HANDLE handle) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.heap) return handle;
    auto it = t.blocks.find(reinterpret_cast<uintptr_t>(handle));
    if (it != t.blocks.end()) {
      // A zero-byte block still locks to a unique non-null address.
      if (it->second.empty()) it->second.reserve(1);
      return it->second.data();
    }
  }
  logMemoryRefusal("lock", handleText(handle), "unknown");
  return nullptr;
}

void memUnlock(TW_HANDLE handle) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  (void)handle;  // blocks never move, so there is nothing to undo
}

std::optional<MemBlock> memResolve(TW_HANDLE handle) {
  if (!handle) return std::nullopt;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto v = reinterpret_cast<uintptr_t>(handle);
  auto it = t.blocks.find(v);
  if (it != t.blocks.end()) {
    if (it->second.empty()) it->second.reserve(1);
    return MemBlock{it->second.data(), it->second.size(), true};
  }
  if (t.heap && !isTableHandle(v)) return MemBlock{static_cast<uint8_t*>(handle), 0, false};
  return std::nullopt;
}

void memReleaseAll() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.blocks.clear();
}

size_t memLiveBlocks() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.blocks.size();
}

}  // namespace twdsm
