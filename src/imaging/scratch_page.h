// Page-sized byte buffers lent for one step and given back. A sheet's searches make and drop
// several pictures of a few megabytes each (scaled, turned and ink pages looked at once);
// fresh ones cost a page fault every 4 kB. A buffer taken here keeps its capacity from an
// earlier use, and the matrix operations (ResizeFloat, rotateFloat, pageNormalization)
// fill an output in the room it already has. The pool keeps at most kScratchKept buffers
// and kScratchBytes bytes; what does not fit is freed as usual.
#pragma once

#include <cstddef>

#include "types.h"

namespace pw {

inline constexpr size_t kScratchKept = 8;
inline constexpr size_t kScratchBytes = size_t{64} << 20;

class ScratchPage {
 public:
  ScratchPage();  // an empty matrix, with the room of a buffer given back earlier if any
  ~ScratchPage();
  ScratchPage(const ScratchPage&) = delete;
  ScratchPage& operator=(const ScratchPage&) = delete;

  GrayMatrix& get() { return m_; }
  const GrayMatrix& get() const { return m_; }

 private:
  GrayMatrix m_;
};

// The same without a holder: a matrix with the room of a buffer given back earlier (or an
// empty one), and a matrix given back for later use (its contents are dropped).
GrayMatrix takeScratch();
void giveScratch(GrayMatrix&& m);

// Buffers the pool holds now and their bytes (for tests).
size_t scratchPagesKept();
size_t scratchBytesKept();

}  // namespace pw
