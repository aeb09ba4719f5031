// The paper recognition driver on generated sheets: sheets with a readable paper code go
// through HwOpMain as the run hands them over, the sheets whose code is damaged through
// HwQrCodeExceptMain at the end; every message on saveFigChan is checked against the
// generator's ground truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "bands.h"
#include "page_matrix.h"
#include "qr_search.h"
#include "recog_driver.h"
#include "reg_fixtures.h"
#include "save_fig.h"
#include "score_extract.h"

namespace {

using namespace pw;

std::vector<saveFigChanInfo> drainSaveFig(SheetContext& context) {
  std::vector<saveFigChanInfo> out;
  while (auto m = context.saveFigChan.tryTake()) out.push_back(std::move(*m));
  return out;
}

// The sides of a sheet and, when it can be read, its paper code, as the run reads them.
struct LoadedSheet {
  std::vector<SrcMatrixInfo> sides;
  QrCodeInfo paper;
};

LoadedSheet load(const regtest::Paper& paper, size_t i) {
  regtest::Sheet s;
  const std::string err = regtest::loadSheet(paper, i, s);
  LoadedSheet out;
  out.sides = std::move(s.sides);
  if (err.empty()) out.paper = s.paper;
  EXPECT_TRUE(err.empty() || err == "no paper code found") << err;
  if (!err.empty()) BackgroundColorEliminate(out.sides, QrCodeInfo{}, QrCodeInfo{}, paper.context.multiCaseNum.get());
  return out;
}

// The expected judged rectangle of a question area: its corners through the ground truth,
// the margins of a page reduced by about 2 (30 across; 30 down, 60 from a span of 200),
// held inside the side. Returns false when the truth has no place for the area.
struct Expected {
  int source = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool eitherY = false;  // span too close to 200 to tell the y margin
  double topAlt = 0, bottomAlt = 0;
};

bool expectedArea(const regtest::Paper& paper, const sheetgen::SheetTruth& t, const std::vector<int64_t>& area,
                  Expected& e) {
  const int page = static_cast<int>(area[0]);
  double xs[4], ys[4];
  const int64_t cx[4] = {area[1], area[3], area[3], area[1]};
  const int64_t cy[4] = {area[2], area[2], area[4], area[4]};
  for (int k = 0; k < 4; ++k) {
    if (!regtest::truthPoint(paper.truth, t, page, static_cast<double>(cx[k]), static_cast<double>(cy[k]), e.source,
                             xs[k], ys[k]))
      return false;
  }
  const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  const double W = std::lround(210.0 * sheetgen::kScanDpi / 25.4) - 1;
  const double H = std::lround(297.0 * sheetgen::kScanDpi / 25.4) - 1;
  const double my = y1 - y0 >= 200 ? 60 : 30;
  e.left = std::max(1.0, x0 - 30);
  e.right = std::min(W, x1 + 30);
  e.top = std::max(1.0, y0 - my);
  e.bottom = std::min(H, y1 + my);
  e.eitherY = std::fabs(y1 - y0 - 200) < 8;
  const double myAlt = my == 60 ? 30 : 60;
  e.topAlt = std::max(1.0, y0 - myAlt);
  e.bottomAlt = std::min(H, y1 + myAlt);
  return true;
}

class DriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sheetgen::Options o;
    o.seed = 1;
    o.sheets = 6;
    o.pages = 2;
    o.turns = {0, 180};
    o.codeSides = {0, 1};
    o.damaged = {4};
    o.absent = {5};
    o.skew = {-1.0, 1.0};
    o.scaleX = {0.98, 1.02};
    o.scaleY = {0.98, 1.02};
    o.shiftX = {-20, 20};
    o.shiftY = {-20, 20};
    o.noise = 4;
    o.jpegScans = true;
    paper_ = new regtest::Paper;
    setup_ = regtest::makePaper(o, *paper_);
  }
  static void TearDownTestSuite() {
    delete paper_;
    paper_ = nullptr;
  }
  static regtest::Paper* paper_;
  static std::string setup_;
};

regtest::Paper* DriverTest::paper_ = nullptr;
std::string DriverTest::setup_;

TEST_F(DriverTest, EverySheetGivesOneRecordMatchingTheTruth) {
  ASSERT_EQ(setup_, "");
  const sheetgen::Truth& truth = paper_->truth;
  // The batch covers a turned sheet, a code on the second side and a damaged code.
  bool turned = false, second = false, damaged = false;
  for (const auto& t : truth.Sheets) {
    turned |= t.QuarterTurn == 180;
    second |= t.CodeSide == 1 && t.CodeReadable;
    damaged |= !t.CodeReadable;
  }
  ASSERT_TRUE(turned && second && damaged);

  drainSaveFig(paper_->context);
  RunState run;
  run.para = std::make_shared<SystemParaInfo>(paper_->para);
  run.context = &paper_->context;
  run.constant = std::make_shared<SystemConstantInfo>(paper_->constant);
  run.constant->picSaveFormat = 1;

  // As the run does: coded sheets at once, the others at the end in sheet order.
  std::map<int64_t, std::shared_ptr<ScanBeforePrintInfo>> records;
  std::map<int64_t, LoadedSheet> codeless;
  for (size_t i = 0; i < truth.Sheets.size(); ++i) {
    const int64_t sheetNo = static_cast<int64_t>(i) + 1;
    LoadedSheet s = load(*paper_, i);
    auto sp = std::make_shared<ScanBeforePrintInfo>();
    sp->Id = sheetNo;
    records[sheetNo] = sp;
    if (s.paper.Str.empty()) {
      codeless[sheetNo] = std::move(s);
      continue;
    }
    HwOpMain(s.sides, sheetNo, "", s.paper, QrCodeInfo{}, sp, run);
  }
  for (auto& [sheetNo, s] : codeless) HwQrCodeExceptMain(s.sides, "", sheetNo, QrCodeInfo{}, records[sheetNo], run);

  std::vector<saveFigChanInfo> msgs = drainSaveFig(paper_->context);
  ASSERT_EQ(msgs.size(), truth.Sheets.size());
  const std::string key = truth.Sections[0].PaperKey;
  const HwAxisInfo& layout = *run.para->HwAxisDB.at(key);
  for (size_t m = 0; m < msgs.size(); ++m) {
    const saveFigChanInfo& msg = msgs[m];
    SCOPED_TRACE("sheet " + std::to_string(msg.paperNo));
    // Sheet numbers of the paper key advance by one per sheet handed over.
    EXPECT_EQ(msg.hwSaveData.MaxId, static_cast<int64_t>(m));
    EXPECT_EQ(msg.uuid, key);
    EXPECT_EQ(msg.endFlag, 0);
    EXPECT_GT(msg.similarityState, 50);
    const sheetgen::SheetTruth& t = truth.Sheets.at(static_cast<size_t>(msg.paperNo - 1));
    const ScanBeforePrintInfo& sp = *msg.sPrintInfo;
    EXPECT_EQ(sp.Uuid, key);
    EXPECT_EQ(sp.PageStartNo, t.CodeSide);
    EXPECT_EQ(sp.PageAngle, t.QuarterTurn);
    const ResultInfo& r = *msg.resultCase;
    EXPECT_EQ(r.PicFormat, 1);
    EXPECT_EQ(r.DpiVersion, 1);
    ASSERT_EQ(r.DpiValue.size(), 2u);
    EXPECT_NEAR(r.DpiValue[0], t.ScaleX * truth.ScanDpi / truth.ModelDpi, 0.03);
    EXPECT_NEAR(r.DpiValue[1], t.ScaleY * truth.ScanDpi / truth.ModelDpi, 0.03);
    std::string number;
    for (const NoDetailInfo& d : r.StudentNumber.NoDetail) number += static_cast<char>('0' + d.RecResult);
    EXPECT_EQ(r.StudentNumber.IsRec, 1);
    EXPECT_EQ(number, t.StudentNumber);
    EXPECT_EQ(r.IsAbsenceMarked, t.Absent ? 1 : 0);
    EXPECT_EQ(sp.StudentNo.size(), t.StudentNumber.size());

    ASSERT_EQ(r.SubjectResult.size(), layout.SubAxisDB.size());
    float total = 0;
    for (const SubjectResultInfo& q : r.SubjectResult) {
      SCOPED_TRACE("question " + q.SubjectName);
      total += q.ScoreResult;
      const subAxisInfo& sub = layout.SubAxisDB.at(q.SubjectName);
      size_t k = 0;
      for (size_t a = 0; a + 5 <= sub.subRange.size(); a += 5) {
        if (sub.subRange[a] > 3) continue;
        Expected e;
        ASSERT_TRUE(expectedArea(*paper_, t,
                                 std::vector<int64_t>(sub.subRange.begin() + static_cast<long>(a),
                                                      sub.subRange.begin() + static_cast<long>(a) + 5),
                                 e));
        ASSERT_LE(k + 5, q.SubjectRange.size());
        const int64_t* got = q.SubjectRange.data() + k;
        EXPECT_EQ(got[0], e.source);
        EXPECT_NEAR(static_cast<double>(got[1]), e.left, 8);
        EXPECT_NEAR(static_cast<double>(got[1] + got[3] - 1), e.right, 8);
        const double top = static_cast<double>(got[2]), bottom = static_cast<double>(got[2] + got[4] - 1);
        if (e.eitherY && std::fabs(top - e.top) > 8) {
          EXPECT_NEAR(top, e.topAlt, 8);
          EXPECT_NEAR(bottom, e.bottomAlt, 8);
        } else {
          EXPECT_NEAR(top, e.top, 8);
          EXPECT_NEAR(bottom, e.bottom, 8);
        }
        k += 5;
      }
      EXPECT_EQ(k, q.SubjectRange.size());
      // The choice judges see the right pictures: their picks are the generator's.
      for (const sheetgen::QuestionTruth& qt : t.Questions) {
        if (qt.Number != q.SubjectName) continue;
        if (qt.JudgeType == 1 || qt.JudgeType == 2 || qt.JudgeType == 9) {
          EXPECT_EQ(std::vector<int64_t>(q.RecResult), std::vector<int64_t>(qt.Cells));
        }
        if (qt.JudgeType == 1 || qt.JudgeType == 2 || qt.JudgeType == 5 || qt.JudgeType == 9) {
          EXPECT_EQ(q.ScoreResult, qt.Score);
        }
      }
    }
    EXPECT_EQ(r.ScoreAllResult, total);
  }
  // The print scales stored for the code-less sheet are its own, under its sheet number.
  EXPECT_EQ(run.para->HwPrintRatioDB.at(key).size(), truth.Sheets.size());
  EXPECT_EQ(run.para->HwSaveDB.at(key).MaxId, static_cast<int64_t>(truth.Sheets.size()));
  EXPECT_EQ(run.para->HwShapeDB.at(key), (std::vector<int64_t>{5, 0}));
}

TEST_F(DriverTest, CodelessSheetWithoutKnownPaperIsDropped) {
  ASSERT_EQ(setup_, "");
  drainSaveFig(paper_->context);
  RunState run;
  run.para = std::make_shared<SystemParaInfo>(paper_->para);
  run.context = &paper_->context;
  run.constant = std::make_shared<SystemConstantInfo>(paper_->constant);
  LoadedSheet s = load(*paper_, 3);
  auto sp = std::make_shared<ScanBeforePrintInfo>();
  sp->Id = 4;
  const std::string key = paper_->truth.Sections[0].PaperKey;
  // No paper met yet, then a paper met without any stored print scale.
  for (int round = 0; round < 2; ++round) {
    HwQrCodeExceptMain(s.sides, "", 4, QrCodeInfo{}, sp, run);
    EXPECT_TRUE(drainSaveFig(paper_->context).empty());
    EXPECT_EQ(sp->Uuid, "");
    EXPECT_EQ(run.para->HwSaveDB.at(key).MaxId, 0);
    run.para->HwShapeDB[key] = {1, 0};
    run.para->HwPrintRatioDB[key];
  }
}

TEST_F(DriverTest, SheetThatCannotBeRegisteredEndsWithoutARecord) {
  ASSERT_EQ(setup_, "");
  drainSaveFig(paper_->context);
  RunState run;
  run.para = std::make_shared<SystemParaInfo>(paper_->para);
  run.context = &paper_->context;
  run.constant = std::make_shared<SystemConstantInfo>(paper_->constant);
  LoadedSheet s = load(*paper_, 0);
  ASSERT_FALSE(s.paper.Str.empty());
  // Finder points that give no print scale.
  s.paper.PointsOut.assign(7, 0.0f);
  auto sp = std::make_shared<ScanBeforePrintInfo>();
  EXPECT_ANY_THROW(HwOpMain(s.sides, 1, "", s.paper, QrCodeInfo{}, sp, run));
  EXPECT_TRUE(drainSaveFig(paper_->context).empty());
  EXPECT_EQ(run.para->HwSaveDB.begin()->second.MaxId, 0);
  // A paper the run does not know.
  s.paper.Str = "no/such/paper";
  EXPECT_THROW(HwOpMain(s.sides, 1, "", s.paper, QrCodeInfo{}, sp, run), JudgingError);
}

// Two papers (sections) in one batch: a code-less sheet of the first is tried against both,
// and only the paper it is judged as gets stored scales for it.
TEST(DriverTwoPapers, CodelessTrialLeavesTheOtherPapersScalesAlone) {
  sheetgen::Options o;
  o.seed = 5;
  o.sheets = 3;
  o.sections = 2;
  o.damaged = {3};
  o.jpegScans = true;
  regtest::Paper paper;
  ASSERT_EQ(regtest::makePaper(o, paper), "");
  const std::string key0 = paper.truth.Sheets[0].PaperKey, key1 = paper.truth.Sheets[1].PaperKey;
  ASSERT_NE(key0, key1);
  ASSERT_EQ(paper.truth.Sheets[2].PaperKey, key0);
  drainSaveFig(paper.context);
  RunState run;
  run.para = std::make_shared<SystemParaInfo>(paper.para);
  run.context = &paper.context;
  run.constant = std::make_shared<SystemConstantInfo>(paper.constant);
  for (size_t i = 0; i < 2; ++i) {
    LoadedSheet s = load(paper, i);
    ASSERT_FALSE(s.paper.Str.empty());
    HwOpMain(s.sides, static_cast<int64_t>(i) + 1, "", s.paper, QrCodeInfo{}, std::make_shared<ScanBeforePrintInfo>(),
             run);
  }
  const auto before1 = run.para->HwPrintRatioDB.at(key1);
  LoadedSheet s = load(paper, 2);
  ASSERT_TRUE(s.paper.Str.empty());
  auto sp = std::make_shared<ScanBeforePrintInfo>();
  HwQrCodeExceptMain(s.sides, "", 3, QrCodeInfo{}, sp, run);
  std::vector<saveFigChanInfo> msgs = drainSaveFig(paper.context);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[2].uuid, key0);
  EXPECT_EQ(msgs[2].hwSaveData.MaxId, 1);
  EXPECT_EQ(sp->Uuid, key0);
  EXPECT_EQ(run.para->HwPrintRatioDB.at(key1), before1);
  EXPECT_EQ(run.para->HwXYRatioDB.at(key1).size(), 1u);
  EXPECT_EQ(run.para->HwPrintRatioDB.at(key0).size(), 2u);
  EXPECT_EQ(run.para->HwSaveDB.at(key1).MaxId, 1);
  EXPECT_EQ(run.para->HwSaveDB.at(key0).MaxId, 2);
}

TEST(DriverEntry, RefusesAPaperTheRunHasNotRead) {
  RunState run;
  SheetContext context;  // the run context's part that the sheets share
  run.context = &context;
  run.para = std::make_shared<SystemParaInfo>();
  run.constant = std::make_shared<SystemConstantInfo>();
  std::vector<SrcMatrixInfo> sides(2);
  auto sp = std::make_shared<ScanBeforePrintInfo>();
  QrCodeInfo paper;
  paper.Str = "a/b/4711";
  try {
    HwOpMain(sides, 1, "", paper, QrCodeInfo{}, sp, run);
    ADD_FAILURE() << "no fault";
  } catch (const JudgingError& e) {
    EXPECT_NE(std::string(e.what()).find("4711"), std::string::npos);
  }
}

}  // namespace
