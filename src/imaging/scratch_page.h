// Page-sized byte buffers lent for one step and given back. A sheet's searches make and drop
// several pictures of a few megabytes each (scaled, turned and ink pages looked at once);
// fresh ones cost a page fault every 4 kB. A buffer taken here keeps its room and its bytes
// from an earlier use, and the matrix operations (ResizeFloat, rotateFloat, pageNormalization)
// write every byte of an output in the room it already has, so that nothing is cleared
// first; whatever else fills a lent buffer must set its size and every byte too. The pool
// keeps at most kScratchKept buffers and kScratchBytes bytes; what does not fit is freed as
// usual.
#pragma once

#include <cstddef>

#include "types.h"

namespace pw {

inline constexpr size_t kScratchKept = 8;
inline constexpr size_t kScratchBytes = size_t{64} << 20;

class ScratchPage {
 public:
  // A matrix with the room and bytes of the largest buffer given back earlier, else empty.
  ScratchPage();
  ~ScratchPage();
  ScratchPage(const ScratchPage&) = delete;
  ScratchPage& operator=(const ScratchPage&) = delete;

  GrayMatrix& get() { return m_; }
  const GrayMatrix& get() const { return m_; }

 private:
  GrayMatrix m_;
};

// The same without a holder: a matrix with the room and bytes of a buffer given back earlier
// (or an empty one; the smallest of at least `bytes` room, else the largest one), and a matrix
// given back for later use.
GrayMatrix takeScratch(size_t bytes = 0);
void giveScratch(GrayMatrix&& m);

// Gives m the size n for an operation that writes every byte of it: the bytes it holds are
// left as they are, and a room too small is dropped rather than copied into a larger one.
void sizeForOverwrite(GrayMatrix& m, size_t n);

// Buffers the pool holds now and their bytes (for tests).
size_t scratchPagesKept();
size_t scratchBytesKept();

}  // namespace pw
