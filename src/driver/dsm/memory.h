// The manager's memory functions (handed out through DAT_ENTRYPOINT) and the table of blocks
// behind them, so that a handle the manager never gave out, or one already freed, is refused
// and logged instead of corrupting the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "twain.h"

namespace twdsm {

// The bytes behind a handle. size is known for blocks of the table; a heap block that the
// application allocated itself (no memory functions offered) has an unknown size.
struct MemBlock {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool sizeKnown = false;
};

// In heap mode (the manager offers no memory functions) handles are plain malloc blocks that
// the application frees with free(); otherwise they are opaque values that must be locked.
void memSetHeapMode(bool heap);
bool memHeapMode();

TW_HANDLE memAllocate(TW_UINT32 size);
void memFree(TW_HANDLE handle);
TW_MEMREF memLock(TW_HANDLE handle);
void memUnlock(TW_HANDLE handle);

// The block behind a handle the application passes in (a container, a transfer buffer).
std::optional<MemBlock> memResolve(TW_HANDLE handle);
// Frees every block still in the table (the manager is being unloaded).
void memReleaseAll();
// Blocks currently allocated through the table.
size_t memLiveBlocks();

}  // namespace twdsm
