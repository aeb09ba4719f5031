#include "worker_state.h"

namespace pw {

std::atomic<HWND> g_hIPC{nullptr};
HWND g_hWnd = nullptr;
std::atomic<HWND> drvHwnd{nullptr};

std::wstring dirver_cmd;
STARTUPINFOW startup_info{};
PROCESS_INFORMATION process_info{};
std::mutex driverMutex;
std::atomic<bool> driverBatchOpen{false};

namespace {
const EntryPoints* g_entries = nullptr;
}

const EntryPoints& entries() { return *g_entries; }
void useEntryPoints(const EntryPoints& e) { g_entries = &e; }

ProcessQueues& queues() {
  static ProcessQueues* q = new ProcessQueues();
  return *q;
}

}  // namespace pw
