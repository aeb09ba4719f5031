// Process-wide state of Pagewright's shell: the windows it talks to, the folder-mode settings,
// the driver process, and the three queues that join the window thread to the tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "types.h"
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

// ---- Folder mode (written before the scan-control task starts, except scanFilenameIdx). ----
extern std::wstring scanPath;        // picture folder; empty means the scanner is used
extern int32_t scanStartIdx;         // scan.ini start - 1 (0 when scan.ini was not read)
// Next file index; -1 means folder reading has ended. Set by the scan-control task, read and
// advanced by the window thread.
extern std::atomic<int32_t> scanFilenameIdx;
extern std::wstring file_pattern;    // scan.ini pattern
extern int32_t pattern_replace;      // number of '*' in the pattern
extern std::optional<size_t> scanImgExtPos;  // position of the pattern's last '.'
extern int32_t scanImgExt;           // 1 when the text after that '.' is a JPEG extension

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

// Sheets handed to judging since the process started; wParam of every WM_JUDGE_PROGRESS.
extern std::atomic<int64_t> opCnt;

// ---- Queues. ----
// One picture (idx 0), the end of a batch (idx 1) or a scanner error (idx > 1).
struct driverChanInfo {
  int idx = 0;
  SrcMatrixInfo srcMatrix;
};
// One JPEG stream (sta 0, data owned by the record) or the end of a batch (sta 1).
struct middleLayerChanInfo {
  std::vector<uint8_t> data;
  int sta = 0;
};

inline constexpr size_t kProcessQueueCapacity = 1000;

struct ProcessQueues {
  BoundedQueue<driverChanInfo> driverChan{kProcessQueueCapacity};
  BoundedQueue<middleLayerChanInfo> middleLayerChan{kProcessQueueCapacity};
  // Scan control: 1 scan another batch, 0 (or less) stop.
  BoundedQueue<int> next{kProcessQueueCapacity};
};
// Made once, at the first call (the shell calls it at process start), and never destroyed, so no
// exit path can pull a queue from under a task that still waits on it.
ProcessQueues& queues();

}  // namespace pw
