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
};

Pool& pool() {
  static Pool* p = new Pool;  // lives to the end of the process: no order of destruction
  return *p;
}

}  // namespace

GrayMatrix takeScratch() {
  GrayMatrix m;
  Pool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (!p.kept.empty()) {
      m = std::move(p.kept.back());
      p.kept.pop_back();
      p.bytes -= m.capacity();
    }
  }
  return m;
}

void giveScratch(GrayMatrix&& m) {
  const size_t room = m.capacity();
  if (room == 0) return;
  GrayMatrix mine = std::move(m);
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.kept.size() >= kScratchKept || p.bytes + room > kScratchBytes) return;  // freed as usual
  p.bytes += room;
  p.kept.push_back(std::move(mine));
}

ScratchPage::ScratchPage() : m_(takeScratch()) {}

ScratchPage::~ScratchPage() { giveScratch(std::move(m_)); }

size_t scratchPagesKept() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.kept.size();
}

size_t scratchBytesKept() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.bytes;
}

}  // namespace pw
