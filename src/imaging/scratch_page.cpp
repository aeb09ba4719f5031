#include "scratch_page.h"

#include <mutex>
#include <utility>
#include <vector>

namespace pw {

namespace {

struct Pool {
  std::mutex mutex;
  std::vector<GrayMatrix> kept;
  size_t bytes = 0;

  // The smallest buffer with room for `want` bytes, else (and for want 0) the largest: sizes
  // differ with the scale and the paper, and a buffer too small is dropped by its next use.
  GrayMatrix take(size_t want) {
    GrayMatrix m;
    std::lock_guard lock(mutex);
    if (kept.empty()) return m;
    size_t pick = 0;
    for (size_t i = 1; i < kept.size(); ++i) {
      const size_t c = kept[i].capacity(), p = kept[pick].capacity();
      const bool fits = want > 0 && c >= want, pickFits = want > 0 && p >= want;
      if (fits != pickFits ? fits : (fits ? c < p : c > p)) pick = i;
    }
    m = std::move(kept[pick]);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(pick));
    bytes -= m.capacity();
    return m;
  }

  void give(GrayMatrix&& m) {
    const size_t room = m.capacity();
    if (room == 0) return;
    GrayMatrix mine = std::move(m);
    std::lock_guard lock(mutex);
    if (kept.size() >= kScratchKept || bytes + room > kScratchBytes) return;  // freed as usual
    bytes += room;
    kept.push_back(std::move(mine));
  }

  size_t count() {
    std::lock_guard lock(mutex);
    return kept.size();
  }
};

// Process-wide, as the heap is: it lends spare memory, never a value (every borrower writes
// every byte it reads), to every thread and run. Lives to the end of the process: no order of
// destruction.
Pool& pages() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

GrayMatrix takeScratch(size_t bytes) { return pages().take(bytes); }

void giveScratch(GrayMatrix&& m) { pages().give(std::move(m)); }

void sizeForOverwrite(GrayMatrix& m, size_t n) {
  if (m.capacity() < n) GrayMatrix().swap(m);
  m.resize(n);
}

ScratchPage::ScratchPage() : m_(takeScratch()) {}

ScratchPage::~ScratchPage() { giveScratch(std::move(m_)); }

size_t scratchPagesKept() { return pages().count(); }

size_t scratchBytesKept() {
  Pool& p = pages();
  std::lock_guard lock(p.mutex);
  return p.bytes;
}

}  // namespace pw
