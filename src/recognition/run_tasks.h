// The tasks that serve one recognition run: its result-picture task and its forwarder, joined by
// the run's own result queues, and the end of the batch that ends both.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "entry_points.h"
#include "queue.h"
#include "save_fig.h"

namespace pw {

class RunTasks {
 public:
  // Makes the run's queues and starts the JPEG stage (once per process), the result-picture
  // task and the forwarder to the host: the scan-before-print summary in RecogMode 2, else one
  // record per sheet.
  RunTasks(const RunState& run, const HostLink& host);
  RunTasks(const RunTasks&) = delete;
  RunTasks& operator=(const RunTasks&) = delete;
  // Ends the batch if finish was not called, so that no task is left waiting.
  ~RunTasks();

  // Puts the end-of-batch message (pageCnt sheets formed) on saveFigChan and waits until the
  // forwarder has passed the batch's end on; both tasks have ended when it returns.
  void finish(int64_t pageCnt);

  std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan;
  std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan;

 private:
  std::shared_ptr<const SystemParaInfo> para_;
  std::shared_ptr<BoundedQueue<int>> done_;
  std::thread saveFig_;
  std::thread forwarder_;
  bool finished_ = false;
};

}  // namespace pw
