// The run state of one recognition run: made when the run reads its configuration, shared with
// every stage of every sheet and, through the result-picture messages, with the result-picture
// task. It lives with the result-picture queue its sheets end on, below the run and the judging,
// so that both see it without either linking the other.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "bands.h"
#include "queue.h"
#include "run_para.h"
#include "save_fig.h"
#include "settings.h"

namespace pw {

inline constexpr size_t kSaveFigChanSize = 100;

// What the sheets of every run share: the part of the run context (recognition/run_context.h)
// that judging and the result-picture task see. Every run state points to it.
struct SheetContext {
  // The band count of every banded picture operation (bands.h): 8 until a run's RecogInit sets
  // the processor count. Intake, the runs, judging and the result pictures read it here and hand
  // it to the operations they call.
  MultiCaseNum multiCaseNum;

  // The result-picture queue: judging and the runs' end markers write it, the result-picture task
  // of the current run reads it. Never closed, and it lives as long as the context, which
  // outlives every task that may wait on it.
  BoundedQueue<saveFigChanInfo> saveFigChan{kSaveFigChanSize};
  // Writers of several sheets (of one run or of two) may make the same result folder at once.
  std::mutex folderMaking;
  // Registration writes a sheet's own layout entries for the halves of a big page under it.
  std::mutex layoutMutex;

  // Whether the host that a scan run works for is still there: the worker shell installs its
  // check; the result-picture writers ask before every file, so that nothing is written once the
  // host has gone. check is called from any thread and must outlive its use; nullptr removes it.
  void setHostCheck(const std::function<bool()>* check) { hostCheck.store(check); }
  // True when no check is installed (tests, printer mode) or the installed check says so.
  bool hostStillThere() const {
    const std::function<bool()>* check = hostCheck.load();
    return check == nullptr || (*check)();
  }
  std::atomic<const std::function<bool()>*> hostCheck{nullptr};
};

enum NetworkKind { kDigitNet = 0, kLetterNet = 1, kHanziNet = 2, kEnglishNet = 3 };

struct RunState {
  std::shared_ptr<SystemParaInfo> para;
  std::shared_ptr<SystemConstantInfo> constant;
  // Networks whose load was tried in this run, by NetworkKind. A load sets the network's shapes
  // before it reads the parameter files, so a tried network counts as loaded, also when its
  // files failed: it is not tried again in this run.
  std::array<bool, 4> networkTried{};
  // Where a judged sheet's result-picture message goes (sendSheetResult): the context's
  // saveFigChan when a run state has no outbox; a sheet judged beside others leaves its message
  // in its outbox, for the run to pass on in batch order.
  std::shared_ptr<SheetOutbox> outbox;
  // The context of the run: set by the run (and by a test) before any stage sees the state.
  SheetContext* context = nullptr;
};

}  // namespace pw
