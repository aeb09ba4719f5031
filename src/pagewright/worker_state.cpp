#include "worker_state.h"

namespace pw {

std::atomic<HWND> g_hIPC{nullptr};
HWND g_hWnd = nullptr;
std::atomic<HWND> drvHwnd{nullptr};

std::wstring scanPath;
int32_t scanStartIdx = 0;
std::atomic<int32_t> scanFilenameIdx{0};
std::wstring file_pattern;
int32_t pattern_replace = 0;
std::optional<size_t> scanImgExtPos;
int32_t scanImgExt = 0;

std::wstring dirver_cmd;
STARTUPINFOW startup_info{};
PROCESS_INFORMATION process_info{};
std::mutex driverMutex;
std::atomic<bool> driverBatchOpen{false};

std::atomic<int64_t> opCnt{0};

ProcessQueues& queues() {
  static ProcessQueues* q = new ProcessQueues();
  return *q;
}

}  // namespace pw
