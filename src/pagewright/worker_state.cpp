/*
 * Ties a new shell state to its own host look and host link.
 */
#include "worker_state.h"

#include "ipc.h"

namespace pw {

ShellState::ShellState(const EntryPoints& e, unsigned hostCheckPeriod)
    : hostCheckPeriodMs(hostCheckPeriod), entries(e), hostLook([this] { return hostAlive(*this); }) {
  entries.host = shellHostLink(*this);
}

}  // namespace pw
