// The tasks that serve one recognition run: its result-picture task and its forwarder, joined by
// the run's own result queues, and the end of the batch that ends both.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "entry_points.h"
#include "queue.h"
#include "save_fig.h"

namespace pw {

// The sheets of one run that may stay unjudged: what the run knows of each (the paper it was
// read as, why it failed) and which sheets the result-picture task reported. The run notes;
// the forwarders read it once the batch has ended.
class SheetLedger {
 public:
  // A later note of the same sheet replaces the reason and keeps the paper key when it brings
  // none. The reason is logged when the sheet is reported as not judged.
  void note(int64_t sheetNo, const std::string& paperKey, const std::string& reason);
  void reported(int64_t sheetNo);
  bool wasReported(int64_t sheetNo) const;
  // The paper key and reason noted for a sheet (empty texts when none).
  std::pair<std::string, std::string> noteOf(int64_t sheetNo) const;

 private:
  mutable std::mutex m_;
  std::map<int64_t, std::pair<std::string, std::string>> notes_;
  std::set<int64_t> reported_;
};

// The paper key an unjudged sheet is reported under when none was read from it: the first
// configured paper the run prepared, else the first paper it prepared, else the first configured
// key of digits; empty when there is none.
std::string fallbackPaperKey(const SystemParaInfo& para);

// The empty result of a sheet that could not be judged, as the result JSON.
std::string unjudgedResultJson();

class RunTasks {
 public:
  // Makes the run's queues and starts the JPEG stage (once per run context), the result-picture
  // task and the forwarder to the host: the scan-before-print summary in RecogMode 2, else one
  // record per sheet.
  RunTasks(const RunState& run, const EntryPoints& e);
  RunTasks(const RunTasks&) = delete;
  RunTasks& operator=(const RunTasks&) = delete;
  // Ends the batch if finish was not called, so that no task is left waiting.
  ~RunTasks();

  // Puts the end-of-batch message (pageCnt sheets formed) on saveFigChan and waits until the
  // forwarder has passed the batch's end on; both tasks have ended when it returns. Every sheet
  // 1 .. pageCnt that was not reported by then is reported to the host as not judged (RecogMode
  // 2 does so inside its summary).
  void finish(int64_t pageCnt);

  std::shared_ptr<BoundedQueue<PaperResultChanInfo>> resultChan;
  std::shared_ptr<BoundedQueue<ScanResultChanInfo>> scanResultChan;
  std::shared_ptr<SheetLedger> ledger;

 private:
  HostLink host_;
  std::shared_ptr<RunContext> context_;
  std::shared_ptr<const SystemParaInfo> para_;
  std::shared_ptr<BoundedQueue<int>> done_;
  std::thread saveFig_;
  std::thread forwarder_;
  bool finished_ = false;
};

}  // namespace pw
