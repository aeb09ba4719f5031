#include "run_tasks.h"

#include "intake.h"
#include "recog_run.h"

namespace pw {

namespace {
constexpr size_t kRunQueueSize = 100;
}

RunTasks::RunTasks(const RunState& run, const HostLink& host)
    : resultChan(std::make_shared<BoundedQueue<PaperResultChanInfo>>(kRunQueueSize)),
      scanResultChan(std::make_shared<BoundedQueue<ScanResultChanInfo>>(kRunQueueSize)),
      para_(run.para),
      done_(std::make_shared<BoundedQueue<int>>(1)) {
  ensureMiddleLayer();
  saveFig_ = std::thread([rc = resultChan, sc = scanResultChan] { SaveFig(rc, sc); });
  if (para_ && para_->RecogMode == 2) {
    forwarder_ = std::thread([done = done_, sc = scanResultChan, host] { readScanResult(*done, *sc, host); });
  } else {
    forwarder_ = std::thread([done = done_, rc = resultChan, host] { readResult(*done, *rc, host); });
  }
}

RunTasks::~RunTasks() {
  if (!finished_) finish(0);
}

void RunTasks::finish(int64_t pageCnt) {
  if (finished_) return;
  finished_ = true;
  saveFigChanInfo end;
  end.endFlag = 1;
  end.sysPara = para_;
  end.pageCnt = pageCnt;
  saveFigChan.put(std::move(end));
  done_->take();
  if (forwarder_.joinable()) forwarder_.join();
  if (saveFig_.joinable()) saveFig_.join();
}

}  // namespace pw
