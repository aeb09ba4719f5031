// Process-wide state of Pagewright's shell: the windows it talks to, the driver process, the
// scan-control queue and the entry points RunApp was given. The picture queues and the
// folder-mode settings are the run context's (recognition/run_context.h), reached through the
// entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "entry_points.h"
#include "picture_queues.h"
#include "queue.h"
#include "windows.h"

namespace pw {

// ---- Windows. ----
// Host window found by title at start; cleared by the host-watch timer once the host is gone.
// Read by every task that posts or sends to the host, so it is one atomic word.
extern std::atomic<HWND> g_hIPC;
// Pagewright's own hidden window (scan mode). Written before the scan-control task starts.
extern HWND g_hWnd;
// driver's window as WM_DRIVER_HWND announced it; null until then and after a new driver starts.
extern std::atomic<HWND> drvHwnd;

// ---- driver. ----
extern std::wstring dirver_cmd;      // command line that starts driver
extern STARTUPINFOW startup_info;
// The driver process record; its handle is null while no driver was started. Guarded by
// driverMutex: the scan-control task starts drivers, the window thread watches and stops them.
extern PROCESS_INFORMATION process_info;
extern std::mutex driverMutex;

// True from the start (or restart) of driver, or from WM_NEXT_ACQUIRE, until driver reports the
// end of that batch. A driver that ends while it is still true never will.
extern std::atomic<bool> driverBatchOpen;

// ---- Queues. ----
struct ProcessQueues {
  // Scan control: 1 scan another batch, 0 (or less) stop.
  BoundedQueue<int> next{kProcessQueueCapacity};
};
// Made once, at the first call (the shell calls it at process start), and never destroyed, so no
// exit path can pull a queue from under a task that still waits on it.
ProcessQueues& queues();

// The entry points RunApp was given; set before the window and the scan-control task exist.
const EntryPoints& entries();
void useEntryPoints(const EntryPoints& e);

}  // namespace pw
