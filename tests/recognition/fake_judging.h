// Judging stand-ins for the run tests and the test worker: they put one result-picture message
// per sheet on saveFigChan as the judging does, and record how they were called.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "entry_points.h"
#include "intake_fixtures.h"

namespace pwtest {

// Puts one judged sheet on saveFigChan as judging would (pictures of both sides, the paper's
// storage entry before MaxId advances, a result record with the sheet number as total score and
// the student number's digits) and advances MaxId of the paper key.
void putJudgedSheet(const std::vector<pw::SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& paperKey,
                    const pw::QrCodeInfo& student, const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrintInfo,
                    pw::RunState& run, int64_t similarityState = 93);

struct JudgeCall {
  bool withCode = false;  // HwOpMain, else HwQrCodeExceptMain
  int64_t sheetNo = 0;
  pw::QrCodeInfo paper;
  pw::QrCodeInfo student;
  int sideWidths[2] = {0, 0};
  // Run-state tables as judging saw them.
  std::map<std::string, std::vector<int64_t>> shapes;
  std::map<std::string, std::map<int64_t, std::vector<float>>> printRatios;
  std::map<std::string, std::map<int64_t, std::vector<float>>> xyRatios;
  size_t models = 0;
};

// Recorders for the judging, model-building and network entry points; HwOpMain judges every
// sheet, HwQrCodeExceptMain matches none unless matchCodeless names the paper key to judge it as.
class FakeJudging {
 public:
  FakeJudging() = default;
  FakeJudging(const FakeJudging&) = delete;
  FakeJudging& operator=(const FakeJudging&) = delete;
  // Puts the recorders into e.
  void fillIn(pw::EntryPoints& e);
  pw::NetworkLoads networks();
  std::function<bool(int64_t sheetNo)> throwOn;  // a fault while judging this sheet
  // Called first, on the thread that judges the sheet (several sheets may be judged at once).
  std::function<void(int64_t sheetNo)> onJudge;
  std::string matchCodeless;
  // Model building: counted; fails for the keys in failModels.
  std::vector<std::string> failModels;
  // Network loads, in call order: "digit", "letter", "hanzi", "english".
  std::vector<std::string> loads() const;
  std::vector<JudgeCall> calls() const;
  std::vector<std::string> modelBuilds() const;

 private:
  mutable std::mutex m_;
  std::vector<JudgeCall> calls_;
  std::vector<std::string> loads_;
  std::vector<std::string> models_;
};

// The entry points of a run under test: the host's link, and the judging's recorders when given.
pw::EntryPoints entriesWith(HostRecorder& host);
pw::EntryPoints entriesWith(HostRecorder& host, FakeJudging& judging);

}  // namespace pwtest
