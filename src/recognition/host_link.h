// What intake and the recognition runs need of the window-message side of Pagewright: posting
// notifications to the host, the configuration and template requests, sending result records,
// and stopping the scan. The entries start as the shell's own functions (ipc.h); tests put
// their own recorders in before any task runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ipc.h"

namespace pw {

struct HostLink {
  std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)> PostNotify;
  std::function<ConfigResult(int kind)> GetConfig;
  std::function<FormatModelResult(std::string_view paperKey)> QueryFormatModel;
  // True when the record could not be built.
  std::function<bool(std::string_view paperKey, std::string_view batchSeq, int quality, std::string_view json)>
      WriteCheckJob;
  std::function<void()> cbExitScan;
};

// The process-wide table.
HostLink& hostLink();

// WM_JUDGE_PROGRESS with the judging count so far; endFlag 1 tells the host the run has ended.
void postJudgeProgress(intptr_t endFlag);

}  // namespace pw
