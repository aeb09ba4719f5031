/*
 * Keeps the installed check in one atomic pointer shared by all threads.
 */
#include "host_gate.h"

#include <atomic>

namespace pw {

namespace {
std::atomic<bool (*)()> hostCheck{nullptr};
}  // namespace

void setHostCheck(bool (*check)()) { hostCheck.store(check); }

bool hostStillThere() {
  // Loaded once, so the pointer tested is the pointer called.
  bool (*check)() = hostCheck.load();
  return check == nullptr || check();
}

}  // namespace pw
