/*
 * Simulates judging so a run can be tested without real recognition. The recorders installed in a
 * run's entry points note each call under one mutex, since sheets may be judged on several
 * threads, then either throw, stay silent or send a made-up result through the run's own sending
 * function. Hooks and failure lists are read without that mutex when a call arrives, so a test
 * sets them before the run starts. What was recorded is handed out as copies.
 */
#include "fake_judging.h"

#include <stdexcept>

#include "model_tables.h"
#include "qr_search.h"
#include "result_info.h"
#include "save_fig.h"

namespace pwtest {

void putJudgedSheet(const std::vector<pw::SrcMatrixInfo>& sides, int64_t sheetNo, const std::string& paperKey,
                    const pw::QrCodeInfo& student, const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrintInfo,
                    pw::RunState& run, int64_t similarityState) {
  pw::SystemParaInfo& para = *run.para;
  pw::saveFigChanInfo msg;
  msg.endFlag = 0;
  for (size_t i = 0; i < sides.size(); ++i) {
    const auto k = static_cast<int>(i);
    msg.sources.gray[k] = sides[i].SrcGrayMatrix;
    msg.sources.red[k] = pw::RedMatrix(sides[i].SrcGrayMatrix.size(), 0);
    msg.sources.size[k] = pw::PageSize{static_cast<float>(sides[i].Width), static_cast<float>(sides[i].Height)};
  }
  // Read before MaxId is advanced at the end: the message has to carry the entry as it stood when
  // this sheet was judged.
  msg.hwSaveData = para.HwSaveDB[paperKey];
  msg.sysConstant = run.constant;
  msg.sysPara = run.para;
  msg.uuid = paperKey;
  msg.similarityState = similarityState;
  auto result = std::make_shared<pw::ResultInfo>();
  result->ScoreAllResult = static_cast<float>(sheetNo);
  result->StudentNumber.IsRec = student.Str.empty() ? -1 : 1;
  // Done before the digits are looked at, so a student code without digits still yields a list
  // that is marked made and empty.
  result->StudentNumber.NoDetail.markMade();
  for (char c : student.Str) {
    // With "No 105" the letters and the space are skipped and the digits 1, 0, 5 are stored in
    // that order.
    if (c < '0' || c > '9') continue;  // the word before the number
    pw::NoDetailInfo d;
    d.RecResult = c - '0';
    result->StudentNumber.NoDetail.push_back(d);
  }
  msg.resultCase = result;
  // Written through the shared pointer, so the caller's object changes too. A null pointer is
  // passed on in the message as it is.
  if (sPrintInfo) {
    sPrintInfo->Uuid = paperKey;
    for (char c : student.Str)
      if (c >= '0' && c <= '9') sPrintInfo->StudentNo.push_back(c - '0');
  }
  msg.sPrintInfo = sPrintInfo;
  msg.paperNo = sheetNo;
  pw::sendSheetResult(run, std::move(msg));
  para.HwSaveDB[paperKey].MaxId += 1;
}

namespace {

// Takes the tables by value, so later changes by the run don't alter the record. Sides past the
// second are ignored, and a missing side keeps width 0.
JudgeCall callOf(bool withCode, int64_t sheetNo, const pw::QrCodeInfo& paper, const pw::QrCodeInfo& student,
                 const std::vector<pw::SrcMatrixInfo>& sides, const pw::RunState& run) {
  JudgeCall c;
  c.withCode = withCode;
  c.sheetNo = sheetNo;
  c.paper = paper;
  c.student = student;
  for (size_t i = 0; i < 2 && i < sides.size(); ++i) c.sideWidths[i] = sides[i].Width;
  c.shapes = run.para->HwShapeDB;
  c.printRatios = run.para->HwPrintRatioDB;
  c.xyRatios = run.para->HwXYRatioDB;
  c.models = run.para->HwModelDB.size();
  return c;
}

}  // namespace

// The installed functions keep a pointer to this object, which therefore has to outlive every run
// using them.
void FakeJudging::fillIn(pw::EntryPoints& t) {
  t.HwOpMain = [this](std::vector<pw::SrcMatrixInfo>& sides, int64_t sheetNo, const std::string&,
                      const pw::QrCodeInfo& paper, const pw::QrCodeInfo& student,
                      const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrint, pw::RunState& run) {
    // Runs before the mutex is taken, so a hook may block or ask for calls() without a deadlock.
    if (onJudge) onJudge(sheetNo);
    {
      std::lock_guard lk(m_);
      calls_.push_back(callOf(true, sheetNo, paper, student, sides, run));
    }
    // Thrown after recording: the faulty sheet shows up in calls() but sends no result.
    if (throwOn && throwOn(sheetNo)) throw std::runtime_error("judging fault on sheet " + std::to_string(sheetNo));
    putJudgedSheet(sides, sheetNo, pw::paperKeyFromCode(paper.Str), student, sPrint, run);
  };
  t.HwQrCodeExceptMain = [this](std::vector<pw::SrcMatrixInfo>& sides, const std::string&, int64_t sheetNo,
                                const pw::QrCodeInfo& student, const std::shared_ptr<pw::ScanBeforePrintInfo>& sPrint,
                                pw::RunState& run) {
    {
      std::lock_guard lk(m_);
      calls_.push_back(callOf(false, sheetNo, pw::QrCodeInfo{}, student, sides, run));
    }
    if (throwOn && throwOn(sheetNo)) throw std::runtime_error("judging fault on sheet " + std::to_string(sheetNo));
    // Without a key the function returns normally and sends nothing, which is how an unmatched
    // sheet looks to the run.
    if (!matchCodeless.empty()) putJudgedSheet(sides, sheetNo, matchCodeless, student, sPrint, run);
  };
  t.networks = networks();
  t.ModelGenMain = [this](pw::SystemParaInfo&, pw::SystemConstantInfo&, const std::string& key, int) {
    pw::ModelGenResult r;
    r.model = std::make_shared<pw::HwModelInfo>();
    bool fail = false;
    {
      std::lock_guard lk(m_);
      models_.push_back(key);
      for (const auto& f : failModels) fail = fail || f == key;
    }
    // A failed build is told by the status alone; the model pointer is set in both cases.
    r.status = fail ? -1 : 0;
    return r;
  };
}

pw::NetworkLoads FakeJudging::networks() {
  auto loader = [this](const char* name) {
    return [this, name](pw::SystemParaInfo&) {
      std::lock_guard lk(m_);
      loads_.push_back(name);
      return 0;
    };
  };
  pw::NetworkLoads n;
  n.LoadDigitalNNPara = loader("digit");
  n.LoadCharacterNNPara = loader("letter");
  n.LoadHanziNNPara = loader("hanzi");
  n.LoadEnglishNNPara = loader("english");
  return n;
}

pw::EntryPoints entriesWith(HostRecorder& host) {
  pw::EntryPoints e;
  e.host = host.link;
  e.context = context();
  return e;
}

pw::EntryPoints entriesWith(HostRecorder& host, FakeJudging& judging) {
  pw::EntryPoints e = entriesWith(host);
  judging.fillIn(e);
  return e;
}

std::vector<std::string> FakeJudging::loads() const {
  std::lock_guard lk(m_);
  return loads_;
}
std::vector<JudgeCall> FakeJudging::calls() const {
  std::lock_guard lk(m_);
  return calls_;
}
std::vector<std::string> FakeJudging::modelBuilds() const {
  std::lock_guard lk(m_);
  return models_;
}

}  // namespace pwtest
