#include "sheet_window.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <thread>
#include <utility>

#include "log.h"
#include "page_matrix.h"
#include "qr_search.h"
#include "save_fig.h"

namespace pw {

namespace {

// Marks the elements of a sheet's own row that its judging did not store: a quiet NaN with a
// payload no arithmetic gives.
constexpr uint32_t kUnstoredBits = 0x7fc0bee5u;
float unstored() { return std::bit_cast<float>(kUnstoredBits); }
bool isUnstored(float v) { return std::bit_cast<uint32_t>(v) == kUnstoredBits; }

// Elements of a row of the paper's factor tables (its page count); 0 when the layout has none
// the registration would accept, which then stores nothing.
size_t rowLength(const SystemParaInfo& para, const std::string& key) {
  auto it = para.HwAxisDB.find(key);
  if (it == para.HwAxisDB.end() || !it->second) return 0;
  const int64_t n = it->second->pageNum;
  return n >= 1 && n <= 32767 ? static_cast<size_t>(n) : 0;
}

template <class T>
void copyRow(const SheetTable<T>& from, SheetTable<T>& to, const std::string& key, int64_t row) {
  auto k = from.find(key);
  if (k == from.end()) return;
  auto r = k->second.find(row);
  if (r != k->second.end()) to[key][row] = r->second;
}

// As the registration stores an element: the row is made (or lengthened) with zeros first.
template <class T>
void storeElement(SheetTable<T>& table, const std::string& key, int64_t row, size_t length, size_t index, T v) {
  std::vector<T>& list = table[key][row];
  const size_t need = std::max(length, index + 1);
  if (list.size() < need) list.resize(need, T{});
  list[index] = v;
}

template <class T>
const std::vector<T>* rowOf(const SheetTable<T>& table, const std::string& key, int64_t row) {
  auto k = table.find(key);
  if (k == table.end()) return nullptr;
  auto r = k->second.find(row);
  return r == k->second.end() ? nullptr : &r->second;
}

}  // namespace

std::shared_ptr<SystemParaInfo> settingsCopy(const SystemParaInfo& p) {
  auto s = std::make_shared<SystemParaInfo>();
  s->RecogMode = p.RecogMode;
  s->UUID = p.UUID;
  s->ModelDataPath = p.ModelDataPath;
  s->ResultSavePath = p.ResultSavePath;
  s->HwSaveDB = p.HwSaveDB;
  s->HwAxisDB = p.HwAxisDB;
  s->HwModelFailDB = p.HwModelFailDB;
  return s;
}

// Everything the run has prepared (shared, and only read by judging), the paper's first-sheet
// factors, and a row of the sheet's own, marked unstored, at the paper's MaxId of the moment
// (not 0, so the sheet is judged as a later sheet). The factor rows of other sheets are left
// out: judging does not read them.
std::shared_ptr<SystemParaInfo> sheetState(const SystemParaInfo& p, const std::string& key, int64_t ownRow) {
  std::shared_ptr<SystemParaInfo> s = settingsCopy(p);
  s->HwModelDB = p.HwModelDB;
  s->DigitalNNPara = p.DigitalNNPara;
  s->HanziNNPara = p.HanziNNPara;
  s->CharacterNNPara = p.CharacterNNPara;
  s->EnglishNNPara = p.EnglishNNPara;
  copyRow(p.HwPrintRatioDB, s->HwPrintRatioDB, key, 0);
  copyRow(p.HwXYRatioDB, s->HwXYRatioDB, key, 0);
  copyRow(p.HwRotateAngle, s->HwRotateAngle, key, 0);
  copyRow(p.HwRecogValue, s->HwRecogValue, key, 0);
  const size_t n = rowLength(p, key);
  if (n > 0) {
    s->HwPrintRatioDB[key][ownRow].assign(n, unstored());
    s->HwXYRatioDB[key][ownRow].assign(n, unstored());
    s->HwRotateAngle[key][ownRow].assign(n, 0);
    s->HwRecogValue[key][ownRow].assign(n, unstored());
  }
  return s;
}

// The shape counts judging added, the tables it met and the factors it stored (at row maxId,
// element by element, so that what a failed sheet left in that row stays where this sheet
// stored nothing, as it would have).
void mergeSheetState(SystemParaInfo& p, const SystemParaInfo& s, const std::string& key, int64_t ownRow,
                     int64_t maxId) {
  for (const auto& [k, counts] : s.HwShapeDB) {
    std::vector<int64_t>& to = p.HwShapeDB.try_emplace(k, std::vector<int64_t>{0, 0}).first->second;
    if (to.size() < counts.size()) to.resize(counts.size(), 0);
    for (size_t i = 0; i < counts.size(); ++i) to[i] += counts[i];
  }
  if (s.HwPrintRatioDB.count(key) != 0) {
    p.HwPrintRatioDB.try_emplace(key);
    p.HwXYRatioDB.try_emplace(key);
    p.HwRotateAngle.try_emplace(key);
    p.HwRecogValue.try_emplace(key);
  }
  const std::vector<float>* y = rowOf(s.HwPrintRatioDB, key, ownRow);
  const std::vector<float>* xy = rowOf(s.HwXYRatioDB, key, ownRow);
  const std::vector<int64_t>* turn = rowOf(s.HwRotateAngle, key, ownRow);
  const std::vector<float>* value = rowOf(s.HwRecogValue, key, ownRow);
  if (!y || !xy || !turn || !value) return;
  const size_t n = rowLength(p, key);
  for (size_t i = 0; i < y->size() && i < xy->size() && i < turn->size() && i < value->size(); ++i) {
    if (isUnstored((*y)[i])) continue;
    storeElement(p.HwPrintRatioDB, key, maxId, n, i, (*y)[i]);
    storeElement(p.HwXYRatioDB, key, maxId, n, i, (*xy)[i]);
    storeElement(p.HwRotateAngle, key, maxId, n, i, (*turn)[i]);
    storeElement(p.HwRecogValue, key, maxId, n, i, (*value)[i]);
  }
}

namespace {

size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace

SheetOutcome judgeWithCode(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const QrCodeStep& step, RunState& run,
                           const EntryPoints& e) {
  SheetOutcome o;
  try {
    BackgroundColorEliminate(sides, step.paper, step.student, e.context->multiCaseNum.get());
    auto sPrint = std::make_shared<ScanBeforePrintInfo>();
    sPrint->Id = sheetNo;
    o.handed = true;
    e.HwOpMain(sides, sheetNo, "", step.paper, step.student, sPrint, run);
    o.judged = true;
  } catch (...) {
    o.fault = std::current_exception();
  }
  return o;
}

void settleSheet(const SheetOutcome& o, int64_t sheetNo, const std::string& paperKey, SheetLedger& ledger,
                 const EntryPoints& e) {
  if (o.fault) {
    // A fault while judging one sheet ends that sheet, not the batch.
    Println("wordRecogMain 模块处理有异常, 异常信息是:", faultText(o.fault));
    if (o.handed) ledger.note(sheetNo, paperKey, "judging failed: " + faultText(o.fault));
  }
  if (o.handed) {
    // The count tells the host how many sheets were judged; the others get their own record.
    if (o.judged) ++e.context->opCnt;
    postJudgeProgress(e, 0);
  }
}

struct SheetWindow::Sheet {
  int64_t sheetNo = 0;
  std::string key;
  int64_t ownRow = 0;
  RunState run;
  std::vector<std::string> lines;       // the run's lines of the sheet
  std::vector<std::string> judgeLines;  // the judging's
  SheetOutcome outcome;
  std::thread thread;
};

SheetWindow::SheetWindow(RunState& run, const EntryPoints& e, SheetLedger& ledger, size_t width)
    : run_(run), e_(e), ledger_(ledger), width_(std::max<size_t>(1, width)) {}

SheetWindow::~SheetWindow() {
  try {
    drain();
  } catch (...) {
    Println("wordRecogMain 模块处理有异常, 异常信息是:", faultText(std::current_exception()));
  }
  for (auto& s : inFlight_)
    if (s->thread.joinable()) s->thread.join();
}

size_t SheetWindow::widthFor(const EntryPoints& e) {
  if (e.sheetsInFlight > 0) return e.sheetsInFlight;
  return std::max<size_t>(1, std::min(usableCores(), kDecodedBudgetSides / 4));
}

bool SheetWindow::canJoin(const std::string& paperKey) const {
  auto it = run_.para->HwSaveDB.find(paperKey);
  return it != run_.para->HwSaveDB.end() && it->second.MaxId > 0;
}

void SheetWindow::start(std::vector<SrcMatrixInfo> sides, int64_t sheetNo, QrCodeStep step, HeldSides budget,
                        std::vector<std::string> lines) {
  while (inFlight_.size() >= width_) passOnFirst();
  auto s = std::make_unique<Sheet>();
  s->sheetNo = sheetNo;
  s->key = paperKeyFromCode(step.paper.Str);
  s->ownRow = run_.para->HwSaveDB.at(s->key).MaxId;
  s->run.para = sheetState(*run_.para, s->key, s->ownRow);
  s->run.constant = run_.constant;
  s->run.networkTried = run_.networkTried;
  s->run.outbox = std::make_shared<SheetOutbox>();
  s->run.context = run_.context;
  s->lines = std::move(lines);
  Sheet* sheet = s.get();
  inFlight_.push_back(std::move(s));
  auto body = [sheet, &e = e_](std::vector<SrcMatrixInfo>& sides, const QrCodeStep& step, HeldSides& budget) {
    LogCapture capture;
    sheet->outcome = judgeWithCode(sides, sheet->sheetNo, step, sheet->run, e);
    // The sides go before the sheet waits to be passed on.
    sides = {};
    budget.release();
    sheet->judgeLines = capture.take();
  };
  try {
    sheet->thread = std::thread([body, sides = std::move(sides), step = std::move(step),
                                 budget = std::move(budget)]() mutable { body(sides, step, budget); });
  } catch (const std::system_error&) {
    // No thread to be had: the sheet (its sides went with the thread's task) is reported as not
    // judged, in its place.
    sheet->outcome.handed = true;
    sheet->outcome.fault = std::make_exception_ptr(std::runtime_error("no thread to judge the sheet on"));
  }
}

void SheetWindow::passOnFirst() {
  std::unique_ptr<Sheet> s = std::move(inFlight_.front());
  inFlight_.pop_front();
  if (s->thread.joinable()) s->thread.join();
  printLines(s->lines);
  printLines(s->judgeLines);

  LogCapture capture;
  SystemParaInfo& para = *run_.para;
  SheetOutcome o = s->outcome;
  const int64_t maxId = para.HwSaveDB.at(s->key).MaxId;
  mergeSheetState(para, *s->run.para, s->key, s->ownRow, maxId);
  if (s->run.outbox->msg) {
    saveFigChanInfo msg = std::move(*s->run.outbox->msg);
    s->run.outbox->msg.reset();
    msg.hwSaveData.MaxId = maxId;
    msg.sysPara = run_.para;
    if (run_.context->saveFigChan.put(std::move(msg))) {
      para.HwSaveDB.at(s->key).MaxId += 1;
    } else if (!o.fault) {
      o.judged = false;
      o.fault = std::make_exception_ptr(std::runtime_error("recogMainOp: the result-picture queue is closed"));
    }
  }
  const int64_t sheetNo = s->sheetNo;
  const std::string key = s->key;
  s.reset();  // the sheet's run state and pages go before the next sheet is started
  settleSheet(o, sheetNo, key, ledger_, e_);
  printLines(capture.take());
}

void SheetWindow::drain() {
  while (!inFlight_.empty()) passOnFirst();
}

}  // namespace pw
