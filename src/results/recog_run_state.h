// The run state of one recognition run: made when the run reads its configuration, shared with
// every stage of every sheet and, through the result-picture messages, with the result-picture
// task. It lives with the result-picture queue its sheets end on, below the run and the judging,
// so that both see it without either linking the other.
#pragma once

#include <array>
#include <memory>

#include "run_para.h"
#include "settings.h"

namespace pw {

// Where a judged sheet's result-picture message goes (save_fig.h): saveFigChan when a run state
// has none; a sheet judged beside others leaves its message there, for the run to pass on in
// batch order.
struct SheetOutbox;

enum NetworkKind { kDigitNet = 0, kLetterNet = 1, kHanziNet = 2, kEnglishNet = 3 };

struct RunState {
  std::shared_ptr<SystemParaInfo> para;
  std::shared_ptr<SystemConstantInfo> constant;
  // Networks whose load was tried in this run, by NetworkKind. A load sets the network's shapes
  // before it reads the parameter files, so a tried network counts as loaded, also when its
  // files failed: it is not tried again in this run.
  std::array<bool, 4> networkTried{};
  std::shared_ptr<SheetOutbox> outbox;
};

}  // namespace pw
