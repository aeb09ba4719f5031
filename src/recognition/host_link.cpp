#include "host_link.h"

#include "protocol.h"
#include "worker_state.h"

namespace pw {

HostLink& hostLink() {
  static HostLink link{
      [](UINT msg, WPARAM w, LPARAM l) { PostNotify(msg, w, l); },
      [](int kind) { return GetConfig(kind); },
      [](std::string_view key) { return QueryFormatModel(key); },
      [](std::string_view key, std::string_view seq, int quality, std::string_view json) {
        return WriteCheckJob(key, seq, quality, json);
      },
      [] { cbExitScan(); },
  };
  return link;
}

void postJudgeProgress(intptr_t endFlag) {
  hostLink().PostNotify(WM_JUDGE_PROGRESS, static_cast<WPARAM>(opCnt.load()), endFlag);
}

}  // namespace pw
