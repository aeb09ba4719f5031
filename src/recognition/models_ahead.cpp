#include "models_ahead.h"

#include <exception>

#include "qr_search.h"

namespace pw {

ModelsAhead::~ModelsAhead() {
  if (build_.valid()) build_.wait();
}

Pairing ModelsAhead::sheet(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, HeldSides& budget) {
  if (build_.valid() && ready()) settle();
  Waiting w;
  w.sheetNo = sheetNo;
  w.emptySide = hasEmptySide(sides);
  if (!w.emptySide) {
    if (!searchCodesCaught(sides, w.codes)) {
      w.codes.found = -1;
      w.faulted = true;
    } else if (firstSideAlone(sides, w.codes, sheetNo, ledger_)) {
      return Pairing::kFirstAlone;
    }
  }
  const bool withCode = !w.faulted && w.codes.found >= 0;
  const std::string key = withCode ? paperKeyFromCode(w.codes.step.paper.Str) : std::string();
  const bool known = withCode && run_.para->HwAxisDB.count(key) != 0;
  if (build_.valid() && withCode && !known) {
    // Another new paper: its template comes after the models being built are in.
    std::vector<std::string> mine = lines_.take();
    settle();
    holdAndKeep(mine);
  }
  if (!build_.valid()) {
    if (withCode && !known) {
      startPaper(sides, std::move(w), budget);
      return Pairing::kSheet;
    }
    // As without a build beside the loop.
    QrCodeStep step = withCode ? completeCodeStep(sides, w.codes, run_, e_) : std::move(w.codes.step);
    noteFailedStep(step, sheetNo, ledger_);
    placeSheet(sides, sheetNo, std::move(step), w.emptySide, run_, codeless_, e_, ledger_, &window_, &lines_, budget);
    return Pairing::kSheet;
  }
  // While the models are built: the codes are read now, the rest waits for them.
  if (withCode) readAhead(sides, w);
  w.sides = std::move(sides);
  w.budget = std::move(budget);
  w.lines = lines_.take();
  waiting_.push_back(std::move(w));
  return Pairing::kSheet;
}

bool ModelsAhead::idle() {
  if (!build_.valid()) return false;
  if (!ready()) return true;
  settle();
  return false;
}

void ModelsAhead::finish() {
  if (build_.valid()) settle();
}

void ModelsAhead::holdAndKeep(std::vector<std::string>& lines) {
  lines_.hold(true);
  for (auto& l : lines) lines_.keep(std::move(l));
}

void ModelsAhead::readAhead(const std::vector<SrcMatrixInfo>& sides, Waiting& w) {
  w.studentBefore = w.codes.step.student;
  try {
    finishCodes(sides, *run_.para, w.codes);
    w.finished = true;
  } catch (...) {
    logCodeStepFault();
    w.codes.step.status = -1;
    w.faulted = true;
  }
}

void ModelsAhead::startPaper(std::vector<SrcMatrixInfo>& sides, Waiting w, HeldSides& budget) {
  const std::string key = paperKeyFromCode(w.codes.step.paper.Str);
  // The first sheet of a paper is judged alone: the sheets in flight go first.
  window_.drain();
  printLines(lines_.take());
  lines_.hold(false);
  SystemParaInfo& para = *run_.para;
  bool fetched = false;
  try {
    fetched = fetchTemplate(key, run_, e_, PaperRoad::kCode);
  } catch (...) {
    logCodeStepFault();
    w.faulted = true;
  }
  std::vector<std::string> missing;
  if (fetched) {
    for (const auto& [k, layout] : para.HwAxisDB)
      if (para.HwModelDB.find(k) == para.HwModelDB.end()) missing.push_back(k);
  }
  if (!fetched || missing.empty()) {
    // Nothing to build (or no template): the rest of the code step as WordQrCodeOp's.
    w.codes.step.status = -1;
    if (fetched) {
      try {
        finishCodes(sides, para, w.codes);
      } catch (...) {
        logCodeStepFault();
        w.codes.step.status = -1;
      }
    }
    QrCodeStep step = std::move(w.codes.step);
    noteFailedStep(step, w.sheetNo, ledger_);
    placeSheet(sides, w.sheetNo, std::move(step), false, run_, codeless_, e_, ledger_, &window_, &lines_, budget);
    return;
  }
  startBuild(missing);
  // The run's lines from here on come after the build's, as if it had been built here.
  lines_.hold(true);
  w.started = true;
  readAhead(sides, w);
  w.sides = std::move(sides);
  w.budget = std::move(budget);
  w.lines = lines_.take();
  waiting_.push_back(std::move(w));
}

void ModelsAhead::startBuild(const std::vector<std::string>& keys) {
  std::shared_ptr<SystemParaInfo> state = settingsCopy(*run_.para);
  buildState_ = state;
  built_.clear();
  buildDone_ = false;
  build_ = std::async(std::launch::async,
                      [state, constant = run_.constant, gen = e_.ModelGenMain, keys, bands = &e_.context->multiCaseNum,
                       out = &built_, done = &buildDone_, queues = &e_.context->pictureQueues]() {
                        bool ok = true;
                        try {
                          for (const std::string& k : keys) {
                            Stopwatch sw;
                            Println("开始生成模型:", k);
                            ModelGenResult r = gen(*state, *constant, k, bands->get());
                            if (r.status < 0) {
                              Println("模型生成异常");
                              ok = false;
                              break;
                            }
                            out->emplace_back(k, std::move(r.model));
                            Println("模型生成耗时:", sw.elapsed());
                          }
                        } catch (...) {
                          logCodeStepFault();
                          ok = false;
                        }
                        // The sheet loop waits for the next picture or this; it takes the models up at once.
                        done->store(true, std::memory_order_release);
                        queues->driverChan.wake();
                        return ok;
                      });
}

void ModelsAhead::settle() {
  const bool ok = build_.get();
  SystemParaInfo& para = *run_.para;
  for (auto& [k, model] : built_) para.HwModelDB[k] = std::move(model);
  built_.clear();
  para.HwModelFailDB.insert(buildState_->HwModelFailDB.begin(), buildState_->HwModelFailDB.end());
  buildState_.reset();
  std::vector<std::string> later = lines_.take();
  while (!waiting_.empty()) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    holdAndKeep(w.lines);
    QrCodeStep step = std::move(w.codes.step);
    if (!w.faulted && w.finished) {
      // The first sheet's paper is ready exactly when its build succeeded; a later sheet's
      // paper is asked again, as its code step would have.
      const std::string key = paperKeyFromCode(step.paper.Str);
      const bool prepared = w.started ? ok : preparePaper(key, run_, e_, PaperRoad::kCode);
      if (!prepared) {
        step.status = -1;
        step.student = w.studentBefore;
      }
    }
    noteFailedStep(step, w.sheetNo, ledger_);
    placeSheet(w.sides, w.sheetNo, std::move(step), w.emptySide, run_, codeless_, e_, ledger_, &window_, &lines_,
               w.budget);
  }
  holdAndKeep(later);
}

}  // namespace pw
