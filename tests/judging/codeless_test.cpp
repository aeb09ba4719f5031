// Sheets without a readable paper code whose own print scale lies well away from the medians
// of the scales the paper's other sheets stored: a sheet scanned code side second, turned by a
// half, printed 1.3 % wide and 1.8 % short and skewed by 0.8 degree, in a batch whose coded
// sheets spread over +-2 % in each direction. The code-less road has to find the sheet's own
// scales, so every question comes back as the generator filled it, with 100- and 200-dpi
// models alike. A sheet the road cannot place well must not pass for a normal one: its record
// carries similarity state 0.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "page_matrix.h"
#include "qr_except.h"
#include "recog_driver.h"
#include "reg_fixtures.h"
#include "save_fig.h"

namespace {

using namespace pw;

std::vector<saveFigChanInfo> drainSaveFig(SheetContext& context) {
  std::vector<saveFigChanInfo> out;
  while (auto m = context.saveFigChan.tryTake()) out.push_back(std::move(*m));
  return out;
}

constexpr int kCodeless = 8;  // the sheet number of the code-less sheet

sheetgen::Options batchOptions(int modelDpi) {
  sheetgen::Options o;
  o.seed = 46;
  o.sheets = kCodeless;
  o.pages = 2;
  o.modelDpi = modelDpi;
  o.judgeTypes = {1, 2, 5, 9};
  o.perType = 4;
  o.shiftX = {-20, 20};
  o.shiftY = {-20, 20};
  o.noise = 3;
  o.jpegScans = true;
  // The coded sheets: y scales 0.98 to 1.02 and x-to-y ratios 0.96 to 1.04 around medians of
  // 1, either side first, upright or turned.
  o.geometry = {{1, 0.98, 1.02, -0.6, 0, 0},
                {2, 1.02, 0.98, 0.9, 180, 1},
                {3, 1.0, 1.0, 0.3, 0, 1},
                {4, 0.985, 0.99, -1.0, 180, 0},
                {5, 1.015, 1.01, 0.5, 0, 0},
                {6, 1.005, 0.995, -0.4, 180, 1},
                {7, 0.995, 1.005, 0.7, 0, 1},
                // The code-less sheet.
                {kCodeless, 1.013, 0.982, 0.8, 180, 1}};
  o.damaged = {kCodeless};
  return o;
}

// A generated batch after its coded sheets were judged, as the run leaves it before it turns
// to the sheets without a code. Made once per model resolution and shared by the tests, each
// of which judges the code-less sheet on copies.
struct Batch {
  regtest::Paper paper;
  std::string setup;                    // empty when the batch is usable, else what failed
  SystemParaInfo para;                  // the run state after the coded sheets
  std::vector<saveFigChanInfo> coded;   // their messages
  std::vector<SrcMatrixInfo> codeless;  // the sides of the code-less sheet as the run reads them
};

const Batch& batchFor(int modelDpi) {
  static std::map<int, std::unique_ptr<Batch>> made;
  std::unique_ptr<Batch>& b = made[modelDpi];
  if (b) return *b;
  b = std::make_unique<Batch>();
  b->setup = regtest::makePaper(batchOptions(modelDpi), b->paper);
  if (!b->setup.empty()) return *b;
  drainSaveFig(b->paper.context);
  RunState run;
  run.context = &b->paper.context;
  run.para = std::make_shared<SystemParaInfo>(b->paper.para);
  run.constant = std::make_shared<SystemConstantInfo>(b->paper.constant);
  for (size_t i = 0; i < b->paper.truth.Sheets.size(); ++i) {
    const int64_t sheetNo = static_cast<int64_t>(i) + 1;
    regtest::Sheet s;
    const std::string err = regtest::loadSheet(b->paper, i, s);
    if (sheetNo == kCodeless) {
      if (err != "no paper code found") {
        b->setup = "the code-less sheet gave: " + (err.empty() ? "its paper code" : err);
        return *b;
      }
      BackgroundColorEliminate(s.sides, QrCodeInfo{}, QrCodeInfo{}, b->paper.context.multiCaseNum.get());
      b->codeless = std::move(s.sides);
      continue;
    }
    if (!err.empty()) {
      b->setup = "sheet " + std::to_string(sheetNo) + ": " + err;
      return *b;
    }
    HwOpMain(s.sides, sheetNo, "", s.paper, QrCodeInfo{}, std::make_shared<ScanBeforePrintInfo>(), run);
  }
  b->para = *run.para;
  b->coded = drainSaveFig(b->paper.context);
  return *b;
}

// Judges the batch's code-less sheet on a copy of the run state (with its stored scales
// changed by `alter`) and returns its one message, or none.
std::vector<saveFigChanInfo> judgeCodeless(const Batch& b, ScanBeforePrintInfo& sp,
                                           const std::function<void(SystemParaInfo&)>& alter = {}) {
  SheetContext context;  // the run context's part that the sheets share
  RunState run;
  run.context = &context;
  run.para = std::make_shared<SystemParaInfo>(b.para);
  run.constant = std::make_shared<SystemConstantInfo>(b.paper.constant);
  if (alter) alter(*run.para);
  auto record = std::make_shared<ScanBeforePrintInfo>();
  record->Id = kCodeless;
  std::vector<SrcMatrixInfo> sides = b.codeless;
  HwQrCodeExceptMain(sides, "", kCodeless, QrCodeInfo{}, record, run);
  sp = *record;
  return drainSaveFig(context);
}

// Every question, the student number and the total of a judged sheet against the truth.
void expectJudgedAsFilled(const ResultInfo& r, const sheetgen::SheetTruth& t) {
  std::string number;
  for (const NoDetailInfo& d : r.StudentNumber.NoDetail) number += static_cast<char>('0' + d.RecResult);
  EXPECT_EQ(number, t.StudentNumber);
  ASSERT_EQ(r.SubjectResult.size(), t.Questions.size());
  for (const sheetgen::QuestionTruth& q : t.Questions) {
    SCOPED_TRACE("question " + q.Number);
    const SubjectResultInfo* got = nullptr;
    for (const SubjectResultInfo& s : r.SubjectResult)
      if (s.SubjectName == q.Number) got = &s;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<int64_t>(got->RecResult), std::vector<int64_t>(q.Cells));
    EXPECT_FLOAT_EQ(got->ScoreResult, q.Score);
  }
  EXPECT_FLOAT_EQ(r.ScoreAllResult, t.TotalScore);
}

class CodelessFarFromTheMedians : public testing::TestWithParam<int> {};

TEST_P(CodelessFarFromTheMedians, EveryQuestionMatchesTheTruth) {
  const Batch& b = batchFor(GetParam());
  ASSERT_EQ(b.setup, "");
  const sheetgen::Truth& truth = b.paper.truth;
  const std::string key = truth.Sections[0].PaperKey;
  const sheetgen::SheetTruth& t = truth.Sheets.at(kCodeless - 1);
  ASSERT_FALSE(t.CodeReadable);
  ASSERT_EQ(t.CodeSide, 1);
  ASSERT_EQ(t.QuarterTurn, 180);

  // The medians the road starts from lie well away from the sheet's own scales.
  const double k = static_cast<double>(truth.ScanDpi) / static_cast<double>(truth.ModelDpi);
  const std::optional<float> medianY = qrExceptPrintRatio(b.para.HwPrintRatioDB.at(key), 0);
  const std::optional<float> medianXY = qrExceptPrintRatio(b.para.HwXYRatioDB.at(key), 0);
  ASSERT_TRUE(medianY && medianXY);
  EXPECT_GT(std::fabs(*medianY / (t.ScaleY * k) - 1), 0.012);
  EXPECT_GT(std::fabs(*medianXY / (t.ScaleX / t.ScaleY) - 1), 0.02);

  ScanBeforePrintInfo sp;
  std::vector<saveFigChanInfo> msgs = judgeCodeless(b, sp);
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_EQ(b.coded.size(), truth.Sheets.size() - 1);
  std::vector<const saveFigChanInfo*> all;
  for (const saveFigChanInfo& m : b.coded) all.push_back(&m);
  all.push_back(&msgs[0]);
  for (const saveFigChanInfo* msg : all) {
    SCOPED_TRACE("sheet " + std::to_string(msg->paperNo));
    const sheetgen::SheetTruth& st = truth.Sheets.at(static_cast<size_t>(msg->paperNo - 1));
    EXPECT_EQ(msg->uuid, key);
    EXPECT_GE(msg->similarityState, 80);
    expectJudgedAsFilled(*msg->resultCase, st);
  }
  // The code-less sheet was found the right way round, at its own scales.
  EXPECT_EQ(msgs[0].paperNo, kCodeless);
  EXPECT_EQ(sp.Uuid, key);
  EXPECT_EQ(sp.PageStartNo, 1);
  EXPECT_EQ(sp.PageAngle, 180);
  const ResultInfo& r = *msgs[0].resultCase;
  ASSERT_EQ(r.DpiValue.size(), 2u);
  EXPECT_NEAR(r.DpiValue[0] / (t.ScaleX * k), 1.0, 0.012);
  EXPECT_NEAR(r.DpiValue[1] / (t.ScaleY * k), 1.0, 0.012);
}

// When the stored scales lead the road astray (every sheet stored 6 % too tall and no x-to-y
// stretch, so the trial stays near scales this sheet was never printed at), the record says
// so: similarity state 0, the mark of an abnormal sheet, never a normal-looking record of
// misplaced answers.
TEST(CodelessBadlyPlaced, PageBelowTheThresholdMarksTheRecordAbnormal) {
  const Batch& b = batchFor(100);
  ASSERT_EQ(b.setup, "");
  const sheetgen::Truth& truth = b.paper.truth;
  const std::string key = truth.Sections[0].PaperKey;
  const sheetgen::SheetTruth& t = truth.Sheets.at(kCodeless - 1);
  const double k = static_cast<double>(truth.ScanDpi) / static_cast<double>(truth.ModelDpi);
  ScanBeforePrintInfo sp;
  std::vector<saveFigChanInfo> msgs = judgeCodeless(b, sp, [&](SystemParaInfo& para) {
    for (auto& [sheet, list] : para.HwPrintRatioDB.at(key)) list.at(0) = static_cast<float>(1.06 * t.ScaleY * k);
    for (auto& [sheet, list] : para.HwXYRatioDB.at(key)) list.at(0) = 1.0f;
  });
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(sp.Uuid, key);
  EXPECT_EQ(msgs[0].similarityState, 0);
}

INSTANTIATE_TEST_SUITE_P(ModelDpi, CodelessFarFromTheMedians, testing::Values(100, 200),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
