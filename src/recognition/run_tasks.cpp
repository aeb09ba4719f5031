/*
 * Runs the two threads that carry a batch's results to the host, and accounts for sheets that gave
 * none. The constructor starts both threads on queues made for this run, while finish sends the
 * end message through the context's saveFigChan, waits for the forwarder's done signal and joins
 * them. SheetLedger is shared between the run and these threads under its mutex, and after the
 * joins it decides which sheets still need a record.
 */
#include "run_tasks.h"

#include "intake.h"
#include "json.h"
#include "log.h"
#include "protocol.h"
#include "recog_run.h"
#include "result_info.h"

namespace pw {

namespace {
constexpr size_t kRunQueueSize = 100;
}

void SheetLedger::note(int64_t sheetNo, const std::string& paperKey, const std::string& reason) {
  std::lock_guard lock(m_);
  auto& entry = notes_[sheetNo];
  if (!paperKey.empty()) entry.first = paperKey;
  entry.second = reason;
}

void SheetLedger::reported(int64_t sheetNo) {
  std::lock_guard lock(m_);
  reported_.insert(sheetNo);
}

bool SheetLedger::wasReported(int64_t sheetNo) const {
  std::lock_guard lock(m_);
  return reported_.count(sheetNo) != 0;
}

std::pair<std::string, std::string> SheetLedger::noteOf(int64_t sheetNo) const {
  std::lock_guard lock(m_);
  auto it = notes_.find(sheetNo);
  return it == notes_.end() ? std::pair<std::string, std::string>{} : it->second;
}

std::string fallbackPaperKey(const SystemParaInfo& para) {
  auto digits = [](const std::string& k) {
    // Without this test an empty key would pass, since the loop below would find no character to
    // reject.
    if (k.empty()) return false;
    for (char c : k)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // A configured paper the run prepared, else any paper it prepared, else a configured key that
  // is one at all: never a text from the configuration that names no paper.
  for (const std::string& u : para.UUID)
    if (digits(u) && para.HwAxisDB.count(u) != 0) return u;
  for (const auto& [key, layout] : para.HwAxisDB)
    if (!key.empty()) return key;
  for (const std::string& u : para.UUID)
    if (digits(u)) return u;
  return {};
}

std::string unjudgedResultJson() { return toJson(ResultInfo{}); }

RunTasks::RunTasks(const RunState& run, const EntryPoints& e)
    : resultChan(std::make_shared<BoundedQueue<PaperResultChanInfo>>(kRunQueueSize)),
      scanResultChan(std::make_shared<BoundedQueue<ScanResultChanInfo>>(kRunQueueSize)),
      ledger(std::make_shared<SheetLedger>()),
      host_(e.host),
      context_(e.context),
      para_(run.para),
      done_(std::make_shared<BoundedQueue<int>>(1)) {
  ensureMiddleLayer(e.context);
  const HostLink& host = e.host;
  // The thread holds its own references to the context and both queues, so none of them can go
  // away while it still uses them.
  saveFig_ = std::thread([context = context_, rc = resultChan, sc = scanResultChan] { SaveFig(*context, rc, sc); });
  if (para_ && para_->RecogMode == 2) {
    forwarder_ = std::thread([done = done_, sc = scanResultChan, host, l = ledger, p = para_] {
      readScanResult(*done, *sc, host, l.get(), p);
    });
  } else {
    forwarder_ =
        std::thread([done = done_, rc = resultChan, host, l = ledger] { readResult(*done, *rc, host, l.get()); });
  }
}

RunTasks::~RunTasks() {
  // A page count of 0 ends both threads but reports no sheet as unjudged, because the loop in
  // finish then has nothing to visit.
  if (!finished_) finish(0);
}

void RunTasks::finish(int64_t pageCnt) {
  if (finished_) return;
  finished_ = true;
  saveFigChanInfo end;
  end.endFlag = 1;
  end.sysPara = para_;
  end.pageCnt = pageCnt;
  // Sheet messages and ledger notes must be in place before this, as the end message queues behind
  // whatever was put earlier.
  context_->saveFigChan.put(std::move(end));
  done_->take();
  if (forwarder_.joinable()) forwarder_.join();
  if (saveFig_.joinable()) saveFig_.join();
  // The summary built by readScanResult already covers unjudged sheets in this mode, so records
  // here would report them twice.
  if (para_ && para_->RecogMode == 2) return;

  // The host learns of every sheet it handed over: one that gave no result gets a record of the
  // lowest quality with an empty result.
  const std::string fallback = para_ ? fallbackPaperKey(*para_) : std::string();
  // With pageCnt 3 and sheets 1 and 3 reported, only sheet 2 gets a record here.
  for (int64_t n = 1; n <= pageCnt; ++n) {
    if (ledger->wasReported(n)) continue;
    auto [key, reason] = ledger->noteOf(n);
    if (key.empty()) key = fallback;
    Println("sheet", n, "was not judged:", reason.empty() ? std::string("no result was reported") : reason);
    if (host_.WriteCheckJob) host_.WriteCheckJob(key, unjudgedBatchSeq(n), 0, unjudgedResultJson());
  }
}

}  // namespace pw
