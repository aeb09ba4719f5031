// Recognition runs: one per scanned batch. The run asks the host for the batch's
// configuration, pairs the pictures of driverChan into sheets (the two sides of one sheet),
// reads their QR codes, fetches templates and builds models as papers appear, hands every sheet
// to judging and forwards each sheet's result record to the host; in RecogMode 2 it sends one
// scan-before-print summary for the whole batch instead, and in RecogMode 1 (papers made
// elsewhere) it prepares every configured paper first and matches every sheet against them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "entry_points.h"
#include "layout.h"
#include "picture_queues.h"
#include "queue.h"
#include "save_fig.h"
#include "scan_records.h"
#include "types.h"

namespace pw {

// The run of one batch; started as its own task by scan control with the process's entry
// points, through which alone it reaches the host, the judging, model building and the
// networks. Catches its own faults, and every way it ends (but a RecogMode other than 0, 1 and
// 2) posts WM_JUDGE_PROGRESS with the end flag.
void driverOp(const EntryPoints& e);

// Which run asks for a paper: a sheet's paper code (RecogMode 0 and 2) or the configuration
// (RecogMode 1). They read the same files and build the same models; their log lines differ.
enum class PaperRoad { kCode, kConfigured };

// Everything a paper key needs before its sheets can be judged: for a key the run has not met,
// the template folder from the host, the layout files (HwSaveDB, HwAxisDB) and the networks its
// questions need; then the model of every paper of the run that has none. False when any of
// it failed.
bool preparePaper(const std::string& key, RunState& run, const EntryPoints& e, PaperRoad road);

struct CodeSearch;

// What the sheet step made of two sides: one sheet, or a first side that stands alone (it was
// reported under the sheet number on its own) while the second starts the next sheet.
enum class Pairing { kSheet, kFirstAlone };

// The one sheet-pairing loop: takes the batch's pictures off driverChan of queues and hands every two, in
// order, to onSheet as one sheet, numbered on from sheetNo (which it advances). When onSheet
// answers kFirstAlone, its second side is handed on again as the first side of the next sheet,
// so that one side too many or too few shifts no later pair. onItem runs for every picture or end
// marker taken. The sides hold their part of the decoded budget (budget) until onSheet returns,
// or for as long as onSheet keeps budget (a side handed on again keeps its part). Returns once
// the batch's end was taken (or the queue was closed); a picture left without its partner is
// dropped, and the number of such pictures (0 or 1) is returned.
// While idle (when given) answers true, the loop waits for a picture only a few milliseconds at
// a time and asks again, so that work running beside it (a model being built) is taken up as
// soon as it is done.
int pairSheets(
    PictureQueues& queues, int64_t& sheetNo, const std::function<void()>& onItem,
    const std::function<Pairing(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, HeldSides& budget)>& onSheet,
    const std::function<bool()>& idle = nullptr);

// Whether the second side of a sheet whose code search found the paper code on its first side
// carries a paper code too. A paper code is printed on the first page of a paper alone, so two
// such sides are two sheets' fronts: a side was left out or scanned twice.
bool secondSideIsFront(const std::vector<SrcMatrixInfo>& sides, const CodeSearch& codes);

// The sheet loop of RecogMode 0 and 2. The first sheet of each paper is judged by the loop
// alone; the paper's later sheets are judged side by side (sheet_window.h) and passed on in batch
// order. Sheets without a readable code are matched one at a time after the batch's end.
void wordRecogMain(RunState& run, const EntryPoints& e);

struct QrCodeStep {
  int status = 0;  // 0 ran through (with or without a paper code); -1 failed for this sheet
  QrCodeInfo paper;
  QrCodeInfo student;
};
// The code step of one sheet: QR search on the sides, template, layout, networks and models of
// a paper met for the first time, the student-number code, and the code's turn and skew.
QrCodeStep WordQrCodeOp(std::vector<SrcMatrixInfo>& sides, RunState& run, const EntryPoints& e);

// The code step in two halves, split where the paper's template and models are needed: the QR
// searches (found: the side with the paper code, -1 when none; the paper key is logged), and,
// once the paper is prepared, the student-number code and the code's turn and skew. Both may
// throw; WordQrCodeOp catches.
struct CodeSearch {
  QrCodeStep step;
  int found = -1;
  int thresholdIdx = 0;
};
void searchCodes(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c);
void finishCodes(const std::vector<SrcMatrixInfo>& sides, const SystemParaInfo& para, CodeSearch& c);

// Quarter turn (0, 90, 180, 270) and skew in degrees of a side from the paper code's finder
// centres (bottom-left, top-left, top-right as x, y pairs) on a side of width x height.
void codeTurnAndSkew(const std::vector<float>& points, int width, int height, int64_t& alpha3, float& alpha1);

// Loads, once per run, the networks that the judge types of a layout need.
void loadNetworksFor(const HwAxisInfo& layout, RunState& run, const NetworkLoads& loads);

class LogCapture;
class SheetLedger;
class SheetWindow;

// ---- Steps of a sheet in the loop of RecogMode 0 and 2, shared with the model build beside the
// loop (models_ahead.h) ----

// A sheet without a readable paper code, kept until the end of the batch.
struct CodelessSheet {
  std::vector<SrcMatrixInfo> sides;
  QrCodeInfo student;
  bool emptySide = false;  // a side that could not be read: no code, no match
};

// The code step's fault line, from within a catch block.
void logCodeStepFault();
// The QR searches of the code step, with its fault handling: false (status -1) after a fault.
bool searchCodesCaught(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c);
// A pair of two fronts is no sheet: its first side is reported alone under the sheet number,
// and the pairs go on from the second side, so that no later sheet is judged with another
// sheet's side. True when that is so.
bool firstSideAlone(const std::vector<SrcMatrixInfo>& sides, const CodeSearch& codes, int64_t sheetNo,
                    SheetLedger& ledger);
// Whether a side of the sheet is empty: a picture that could not be read.
bool hasEmptySide(const std::vector<SrcMatrixInfo>& sides);
// The template of a paper key the run has not met: folder from the host, layout files, HwSaveDB
// and HwAxisDB entries, networks. The two roads log differently.
bool fetchTemplate(const std::string& key, RunState& run, const EntryPoints& e, PaperRoad road);
// The code step after its QR searches found a paper code: the paper's template and models, then
// the rest of the step. Catches as WordQrCodeOp does.
QrCodeStep completeCodeStep(const std::vector<SrcMatrixInfo>& sides, CodeSearch& c, RunState& run,
                            const EntryPoints& e);
// A code step that failed: the sheet is kept as a sheet without a code, since it may still
// match another paper of the batch.
void noteFailedStep(QrCodeStep& step, int64_t sheetNo, SheetLedger& ledger);
// A sheet after its code step: judged at once when its paper code was read, else kept for the
// end of the batch. With a window, a sheet whose paper has a judged sheet is judged beside the
// sheets in flight; any other sheet is judged by the run alone, once the sheets in flight have
// been passed on. loopLines holds the run's log lines since the last sheet started.
void placeSheet(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, QrCodeStep step, bool emptySide, RunState& run,
                std::map<int64_t, CodelessSheet>& codeless, const EntryPoints& e, SheetLedger& ledger,
                SheetWindow* window, LogCapture* loopLines, HeldSides& budget);

// Forwarders: pass each reported sheet to the host (RecogMode 0 and 1), or collect the sheets
// of a RecogMode 2 batch into one summary; both put 1 on done after the batch's end. With a
// ledger, readResult marks every sheet it passed on as reported, and readScanResult puts every
// sheet 1 .. PageCnt that has no entry into the summary as not judged (similarity state 0,
// paper key as noted, else fallbackPaperKey of para, read once the batch has ended), logging
// why.
void readResult(BoundedQueue<int>& done, BoundedQueue<PaperResultChanInfo>& resultChan, const HostLink& host,
                SheetLedger* ledger = nullptr);
void readScanResult(BoundedQueue<int>& done, BoundedQueue<ScanResultChanInfo>& scanResultChan, const HostLink& host,
                    const SheetLedger* ledger = nullptr, std::shared_ptr<const SystemParaInfo> para = nullptr);

// The scan-before-print JSON: compact, StudentNo and ScanResult written as [] when empty.
std::string scanBeforePrintJson(const ScanBeforePrintInfoArray& summary);

// The run of RecogMode 1.
void anyRecogMain(RunState& run, const EntryPoints& e);

struct StudentCodeStep {
  int status = 0;  // 0, or -1 after a fault
  QrCodeInfo student;
};
// Reads only the student-number code of a sheet.
StudentCodeStep anyQrCodeOp(std::vector<SrcMatrixInfo>& sides);

// Orientation of a sheet from the sizes of its two sides: [1, 0] or [0, 1].
std::vector<int64_t> sheetShape(int64_t w0, int64_t h0, int64_t w1, int64_t h1);

// Takes what is left of the current batch off driverChan, up to and including its end;
// returns the number of pictures taken (end marker not counted).
int64_t drainBatch(PictureQueues& queues);

}  // namespace pw
