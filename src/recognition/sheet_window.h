// Sheets judged side by side. While one sheet is registered and judged, the next sheets of the
// batch are judged on threads of their own, each on a private copy of the run state; the run
// then passes every sheet on in batch order, as if the sheets had been judged one after the
// other: its log lines, what it stored in the run state, its result-picture message under the
// sheet number (MaxId) its paper had reached, and its progress notice.
//
// Why this gives the same bytes as one sheet at a time: a sheet of a paper that has a judged
// sheet reads of the run state only what no later sheet changes (the paper's template, layout,
// model and networks, and the factors its first sheet stored), and its MaxId only as "not the
// first sheet" and as the row it stores its factors in. So the first sheet of each paper is
// judged alone, by the run itself; later sheets store into a row of their own, copied into the
// row of the real MaxId when the sheet is passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "entry_points.h"
#include "picture_queues.h"
#include "recog_run.h"
#include "run_tasks.h"

namespace pw {

// How the judging of one sheet whose paper code was read went.
struct SheetOutcome {
  bool handed = false;  // it reached the judging (HwOpMain)
  bool judged = false;  // and the judging ended without a fault
  std::exception_ptr fault;
};

// Judges one sheet whose paper code was read: background removal, then HwOpMain. Catches every
// fault into the outcome.
SheetOutcome judgeWithCode(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const QrCodeStep& step, RunState& run,
                           const EntryPoints& e);
// What the run does after such a sheet: the fault line and the ledger note of a sheet that
// failed, the judged count and the progress notice of a sheet that reached the judging.
void settleSheet(const SheetOutcome& o, int64_t sheetNo, const std::string& paperKey, SheetLedger& ledger,
                 const EntryPoints& e);

// A fresh run state holding the run's settings, folders and layout tables (RecogMode, UUID,
// ModelDataPath, ResultSavePath, HwSaveDB, HwAxisDB, HwModelFailDB): what model building and
// a sheet's judging both start their private copy from.
std::shared_ptr<SystemParaInfo> settingsCopy(const SystemParaInfo& para);

// The run state one later sheet of a paper is judged on (a private copy of what judging reads,
// with a row of its own at ownRow, the paper's MaxId when the sheet starts), and what judging
// changed in it, put into the run's own state as if the sheet had been judged there with its
// paper at MaxId maxId.
std::shared_ptr<SystemParaInfo> sheetState(const SystemParaInfo& para, const std::string& paperKey, int64_t ownRow);
void mergeSheetState(SystemParaInfo& para, const SystemParaInfo& sheet, const std::string& paperKey, int64_t ownRow,
                     int64_t maxId);

// Sheets judged side by side: at most `width` sheets in flight, passed on in the order they
// were started. Lives on the run's thread, which alone starts, passes on and reads or changes
// the run state.
class SheetWindow {
 public:
  SheetWindow(RunState& run, const EntryPoints& e, SheetLedger& ledger, size_t width);
  SheetWindow(const SheetWindow&) = delete;
  SheetWindow& operator=(const SheetWindow&) = delete;
  // Passes on whatever is still in flight.
  ~SheetWindow();

  // How many sheets a run judges side by side: the entry points' sheetsInFlight, else one per
  // core the process may use, their sides at most half the decoded budget (the other half lets
  // intake read ahead).
  static size_t widthFor(const EntryPoints& e);

  // Whether a sheet of this paper may be judged beside others: its paper has a judged sheet.
  bool canJoin(const std::string& paperKey) const;
  // Starts judging a sheet of such a paper, after passing sheets on until there is room. lines
  // are the run's log lines of the sheet so far; budget is what its sides hold of the decoded
  // budget, given back when its judging ends.
  void start(std::vector<SrcMatrixInfo> sides, int64_t sheetNo, QrCodeStep step, HeldSides budget,
             std::vector<std::string> lines);
  // Passes on every sheet in flight, in order.
  void drain();
  bool empty() const { return inFlight_.empty(); }

  struct Sheet;

 private:
  void passOnFirst();

  RunState& run_;
  const EntryPoints& e_;
  SheetLedger& ledger_;
  size_t width_;
  std::deque<std::unique_ptr<Sheet>> inFlight_;
};

}  // namespace pw
