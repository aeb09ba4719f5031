// ModelsAhead: the sheet loop of RecogMode 0 and 2 with a window, which builds the models of a
// new paper beside the loop instead of within the paper's first sheet.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entry_points.h"
#include "log.h"
#include "picture_queues.h"
#include "recog_run.h"
#include "run_tasks.h"
#include "sheet_window.h"

namespace pw {

// The sheet loop with a window: the models of a paper met for the first time are built beside
// the loop, which meanwhile goes on reading the codes of the next sheets; those wait, in batch
// order, until the models are there, and the paper's first sheet is then judged at once. The
// log reads as if the models had been built within the first sheet's code step.
class ModelsAhead {
 public:
  ModelsAhead(RunState& run, const EntryPoints& e, SheetLedger& ledger, SheetWindow& window, LogCapture& lines,
              std::map<int64_t, CodelessSheet>& codeless)
      : run_(run), e_(e), ledger_(ledger), window_(window), lines_(lines), codeless_(codeless) {}
  ModelsAhead(const ModelsAhead&) = delete;
  ModelsAhead& operator=(const ModelsAhead&) = delete;
  // A build still running is waited for: it reads the settings the run owns.
  ~ModelsAhead();

  // The sheet step of pairSheets: two sides, placed now or kept until the models being built are in.
  Pairing sheet(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, HeldSides& budget);

  // For pairSheets: whether a build runs beside the loop; a finished one is taken up here.
  bool idle();

  // At the batch's end: the build is waited for and the waiting sheets are placed.
  void finish();

 private:
  struct Waiting {
    std::vector<SrcMatrixInfo> sides;
    int64_t sheetNo = 0;
    HeldSides budget;                // moved in from the sheet loop's
    std::vector<std::string> lines;  // the run's lines of the sheet
    bool emptySide = false;
    bool faulted = false;   // the code step failed
    bool started = false;   // the sheet whose paper started the build
    bool finished = false;  // its code step ran through but for the models
    CodeSearch codes;
    QrCodeInfo studentBefore;  // the student record as it stood before the paper was needed
  };

  // The build's last step is to say so; get() then waits at most for its return.
  bool ready() const { return buildDone_.load(std::memory_order_acquire); }

  // The run's lines are held from here on, these first.
  void holdAndKeep(std::vector<std::string>& lines);

  // The rest of a waiting sheet's code step, run before its paper's models are in.
  void readAhead(const std::vector<SrcMatrixInfo>& sides, Waiting& w);

  // The first sheet of a paper the run has not met: its template now, its models beside the loop.
  void startPaper(std::vector<SrcMatrixInfo>& sides, Waiting w, HeldSides& budget);

  // The build reads a copy of what model building needs, so the run's tables stay its own.
  void startBuild(const std::vector<std::string>& keys);

  // Takes the built models into the run and places the waiting sheets in batch order.
  void settle();

  RunState& run_;
  const EntryPoints& e_;
  SheetLedger& ledger_;
  SheetWindow& window_;
  LogCapture& lines_;
  std::map<int64_t, CodelessSheet>& codeless_;
  std::future<bool> build_;
  std::atomic<bool> buildDone_{false};
  std::shared_ptr<SystemParaInfo> buildState_;
  std::vector<std::pair<std::string, std::shared_ptr<HwModelInfo>>> built_;
  std::deque<Waiting> waiting_;
};

}  // namespace pw
