// The services a recognition run calls for each sheet and paper: model building, the network
// loads and the two judging entries. The run calls them through this one table, so that tests
// can put their own functions in and the judging wires its real functions in at start.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model_gen.h"
#include "scan_records.h"
#include "settings.h"
#include "types.h"

namespace pw {

// The run state of one recognition run: made by RecogInit, shared with every stage and, through
// the result-picture messages, with the result-picture task.
struct RunState {
  std::shared_ptr<SystemParaInfo> para;
  std::shared_ptr<SystemConstantInfo> constant;
  // Networks whose load was tried in this run, by NetworkKind. A load sets the network's shapes
  // before it reads the parameter files, so a tried network counts as loaded, also when its
  // files failed: it is not tried again in this run.
  std::array<bool, 4> networkTried{};
};

enum NetworkKind { kDigitNet = 0, kLetterNet = 1, kHanziNet = 2, kEnglishNet = 3 };

struct JudgingTable {
  // Judging of a sheet whose paper code was read: sides in scan order, the sheet number, the
  // reference-answer text (always empty), the paper and student-number code readings, the
  // sheet's scan-before-print record. Puts at most one message on saveFigChan.
  std::function<void(std::vector<SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& answer,
                     const QrCodeInfo& paper, const QrCodeInfo& student,
                     const std::shared_ptr<ScanBeforePrintInfo>& sPrintInfo, RunState& run)>
      HwOpMain;
  // Judging of a sheet without a readable paper code, matched against the papers of the run.
  std::function<void(std::vector<SrcMatrixInfo>& sides, const std::string& answer, int64_t sheetNo,
                     const QrCodeInfo& student, const std::shared_ptr<ScanBeforePrintInfo>& sPrintInfo,
                     RunState& run)>
      HwQrCodeExceptMain;
  // Network loads; negative on failure. Each is called at most once per run.
  std::function<int(SystemParaInfo& para)> LoadDigitalNNPara;
  std::function<int(SystemParaInfo& para)> LoadCharacterNNPara;
  std::function<int(SystemParaInfo& para)> LoadHanziNNPara;
  std::function<int(SystemParaInfo& para)> LoadEnglishNNPara;
  // The model of one paper key from its HwSaveDB and HwAxisDB entries.
  std::function<ModelGenResult(SystemParaInfo& para, SystemConstantInfo& settings, const std::string& paperKey)>
      ModelGenMain;
};

// The process-wide table. Until judging is wired in, the judging entries log that the sheet
// was not judged and put nothing on saveFigChan, and the network loads report failure.
JudgingTable& judgingTable();

}  // namespace pw
