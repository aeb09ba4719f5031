// The registration stages one by one: print scale, page matching and final correction,
// on a generated paper and on small hand-made models whose outcome is known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "bands.h"
#include "json.h"
#include "model_tables.h"
#include "page_matching.h"
#include "pic_correct.h"
#include "print_scale.h"
#include "reg_fixtures.h"

namespace pw {
namespace {

// One generated 2-page paper (100-dpi model) with one scanned sheet, shared by the tests.
struct Shared {
  regtest::Paper paper;
  regtest::Sheet sheet;
};

Shared& shared() {
  static Shared* s = [] {
    auto* p = new Shared;
    sheetgen::Options o;
    o.seed = 41;
    o.sheets = 1;
    o.pages = 2;
    o.scaleX = {1.011, 1.011};
    o.scaleY = {0.992, 0.992};
    o.skew = {0.6, 0.6};
    EXPECT_EQ(regtest::makePaper(o, p->paper), "");
    EXPECT_EQ(regtest::loadSheet(p->paper, 0, p->sheet), "");
    return p;
  }();
  s->paper.context.multiCaseNum.set(4);
  return *s;
}

void resetSheets(SystemParaInfo& para, const std::string& key, int64_t maxId) {
  para.HwSaveDB.at(key).MaxId = maxId;
  para.HwPrintRatioDB[key].clear();
  para.HwXYRatioDB[key].clear();
  para.HwRotateAngle[key].clear();
  para.HwRecogValue[key].clear();
}

TEST(PrintScale, PresetTurnIsTheNearestTableValue) {
  const std::vector<int16_t> angles = makeAngles(401);
  auto valueAt = [&](float skew) { return angles[static_cast<size_t>(presetTurnIndex(angles, skew))]; };
  EXPECT_EQ(presetTurnIndex(angles, 0.05f), 0);  // halfway between 0 and +1: the earlier entry
  EXPECT_EQ(valueAt(0.06f), 1);
  EXPECT_EQ(valueAt(-0.05f), 0);
  EXPECT_EQ(valueAt(-0.06f), -1);
  EXPECT_EQ(valueAt(4.7f), 47);
  EXPECT_EQ(valueAt(-25.0f), -200);  // beyond the table: its last entry
}

TEST(PrintScale, NoMatchKeepsTheFinderEstimate) {
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  SystemParaInfo& para = s.paper.para;
  const std::string& key = s.sheet.key;
  resetSheets(para, key, 5);
  para.HwRecogValue[key][5] = {0.0f, 0.5f};  // element 1 belongs to another page
  const HwModelInfo& model = *para.HwModelDB.at(key);
  // A white page and finder centres twice as far apart as the model's, 10 % more across.
  const FinderCentres& m = model.fpPointsDB.at(0);
  std::vector<float> c(m.begin(), m.end());
  for (size_t i = 0; i < 6; i += 2) {
    c[i] = c[i] * 2.2f + 40;
    c[i + 1] = c[i + 1] * 2.0f + 30;
  }
  const GrayMatrix white(static_cast<size_t>(1654) * 2339, 0);
  PrintScaleResult r =
      printRatioSearchMain(0.3f, white, PageSize{1654, 2339}, c, key, para, s.paper.constant, multiCaseNum.get());
  EXPECT_EQ(r.value, 0.0f);
  EXPECT_EQ(r.entry, (MatchEntry{0, 0, 0}));
  EXPECT_NEAR(r.yScale, 2.0f, 1e-4);
  EXPECT_NEAR(r.xScale, 2.2f, 1e-4);
  EXPECT_NEAR(r.xyRatio, 1.1f, 1e-4);
  EXPECT_EQ(para.HwPrintRatioDB[key][5].size(), 2u);  // made with pageNum zeros
  EXPECT_NEAR(para.HwPrintRatioDB[key][5][0], 2.0f, 1e-4);
  EXPECT_NEAR(para.HwXYRatioDB[key][5][0], 1.1f, 1e-4);
  EXPECT_EQ(para.HwRotateAngle[key][5], (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(para.HwRecogValue[key][5], (std::vector<float>{0.0f, 0.5f}));

  // Finder centres that give no scale fail the sheet before any resize and store nothing.
  for (std::vector<float> bad : {std::vector<float>(6, 10.0f), std::vector<float>{1, 2, 3}}) {
    EXPECT_THROW(
        printRatioSearchMain(0.3f, white, PageSize{1654, 2339}, bad, key, para, s.paper.constant, multiCaseNum.get()),
        RegistrationError);
  }
  resetSheets(para, key, 6);
  EXPECT_THROW(printRatioSearchMain(0.3f, white, PageSize{1654, 2339}, std::vector<float>(6, 10.0f), key, para,
                                    s.paper.constant, multiCaseNum.get()),
               RegistrationError);
  EXPECT_TRUE(para.HwPrintRatioDB[key].empty());
  resetSheets(para, key, 0);
}

TEST(PageMatching, LaterSheetsSearchAroundTheFirstSheetsFactors) {
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  SystemParaInfo& para = s.paper.para;
  const std::string& key = s.sheet.key;
  const HwModelInfo& model = *para.HwModelDB.at(key);
  resetSheets(para, key, 0);
  regtest::Scaled sc = regtest::scaleSheet(s.paper, s.sheet);
  const GrayMatrix& page = sc.model.gray.at(1);
  const PageSize size = sc.model.size.at(1);
  const PageMatch first = pageMatchingCase(page, size, model, 1, key, para, s.paper.constant, multiCaseNum.get());
  ASSERT_GT(first.value, 0.85f);
  EXPECT_NEAR(para.HwPrintRatioDB[key][0][1], first.yFactor, 1e-6);

  para.HwSaveDB.at(key).MaxId = 1;
  auto later = [&](std::optional<float> storedY) {
    if (storedY) {
      para.HwPrintRatioDB[key][0] = {0.0f, *storedY};
    } else {
      para.HwPrintRatioDB[key].erase(0);
    }
    return pageMatchingCase(page, size, model, 1, key, para, s.paper.constant, multiCaseNum.get());
  };
  // Around the first sheet's factors the later sheet finds the same match.
  PageMatch m = later(first.yFactor);
  EXPECT_NEAR(m.yFactor, first.yFactor, 0.0051);
  EXPECT_GT(m.value, 0.85f);
  // A window around a far factor cannot reach the page's scale: the window is really used.
  m = later(0.93f);
  EXPECT_LT(m.yFactor, 0.9451f);
  // A factor of 0, or none at all, means no prior: the first sheet's full search.
  for (std::optional<float> none : {std::optional<float>(0.0f), std::optional<float>()}) {
    m = later(none);
    EXPECT_NEAR(m.yFactor, first.yFactor, 1e-6);
    EXPECT_NEAR(m.value, first.value, 1e-6);
  }
  EXPECT_EQ(para.HwPrintRatioDB[key][1].size(), 2u);
  resetSheets(para, key, 0);
}

TEST(PageMatching, OffsetsOutsideTheTablesScoreNothing) {
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  const HwModelInfo& model = *s.paper.para.HwModelDB.at(s.sheet.key);
  // A 0/1 page that is ink everywhere would match any set that exists.
  const GrayMatrix ink(static_cast<size_t>(800) * 1100, 1);
  std::vector<int> turns(41);
  for (int i = 0; i <= 40; ++i) turns[static_cast<size_t>(i)] = i;
  OppTurnResult inside =
      OPPAngleCoarseSearch(turns, 800, 1100, ink, model, 1, 55, s.paper.constant, multiCaseNum.get());
  EXPECT_GT(inside.value, 0.0f);
  OppTurnResult outside =
      OPPAngleCoarseSearch(turns, 800, 1100, ink, model, 1, 60, s.paper.constant, multiCaseNum.get());
  EXPECT_EQ(outside.value, 0.0f);
  EXPECT_EQ(outside.entry, (MatchEntry{0, 0, 0}));
  const std::vector<float> centres{100, 300, 100, 100, 300, 100};
  EXPECT_GT(FPPAngleCoarseSearch(turns, 110, -110, ink, PageSize{800, 1100}, model, centres, s.paper.constant,
                                 multiCaseNum.get())
                .value,
            0.0f);
  EXPECT_EQ(FPPAngleCoarseSearch(turns, 115, 0, ink, PageSize{800, 1100}, model, centres, s.paper.constant,
                                 multiCaseNum.get())
                .value,
            0.0f);
}

TEST(PageMatching, BlankPageIsMatchedWithFactorsOne) {
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  SystemParaInfo& para = s.paper.para;
  const std::string& key = s.sheet.key;
  resetSheets(para, key, 0);
  regtest::Scaled sc = regtest::scaleSheet(s.paper, s.sheet);
  std::fill(sc.model.gray.at(1).begin(), sc.model.gray.at(1).end(), 0);
  const size_t steps = sc.ops.pageOpsMode.at(1).size();
  MatchedPages m = pageMatchingMain(std::move(sc.scan), std::move(sc.model), std::move(sc.ops), sc.scale.xScale,
                                    MatchTable{{0, sc.scale.entry}}, key, para, s.paper.constant, multiCaseNum.get());
  EXPECT_EQ(m.match.at(1), (MatchEntry{0, 0, 0}));
  ASSERT_EQ(m.ops.pageOpsMode.at(1).size(), steps + 1);
  EXPECT_EQ(m.ops.pageOpsMode.at(1).at(static_cast<int>(steps)), kResizeOp);
  EXPECT_EQ(m.ops.pageOpsPara.at(1).at(static_cast<int>(steps)), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(para.HwRecogValue[key][0][1], 0.0f);
  EXPECT_EQ(para.HwPrintRatioDB[key][0][1], 1.0f);
  resetSheets(para, key, 0);
}

// Blank pages 0 .. n-1 of 50 x 40 at both scales, with step 0 of their side.
regtest::Scaled blankPages(int n) {
  regtest::Scaled s;
  for (int p = 0; p < n; ++p) {
    for (PageSet* set : {&s.scan, &s.model}) {
      set->gray[p] = GrayMatrix(50 * 40, 0);
      set->red[p] = RedMatrix(50 * 40, 0);
      set->size[p] = PageSize{50, 40};
    }
    appendPageOp(s.ops, p, kTranslationOp, {static_cast<float>(p / 2), static_cast<float>(p % 2 * 30), 0});
  }
  return s;
}

TEST(PageMatching, CutSidesAndTheirLimits) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  SystemConstantInfo k;
  auto model = std::make_shared<HwModelInfo>();
  model->angles = makeAngles(401);
  regtest::putPaper(para, "k", model, 4);
  auto run = [&](regtest::Scaled s, int64_t x0) {
    return pageMatchingMain(std::move(s.scan), std::move(s.model), std::move(s.ops), 2.0f, MatchTable{{0, {0, x0, 3}}},
                            "k", para, k, multiCaseNum.get());
  };
  // Four halves, one to one; page 1 first loses page 0's left margin (model scale 7, scan 14).
  MatchedPages m = run(blankPages(4), 7);
  ASSERT_EQ(m.model.gray.size(), 4u);
  EXPECT_EQ(m.model.size.at(1).W, 43.0f);
  EXPECT_EQ(m.scan.size.at(1).W, 36.0f);
  EXPECT_EQ(m.ops.pageOpsPara.at(1).at(1), (std::vector<float>{0, 7, 0}));
  EXPECT_EQ(m.ops.pageOpsMode.at(1).at(2), kResizeOp);
  EXPECT_EQ(m.model.size.at(0).W, 50.0f);  // page 0 is never cut
  // Page 3 follows page 2's entry (x 0): a translation by 0; page 2 is cut on the right by 0.
  EXPECT_EQ(m.ops.pageOpsPara.at(3).at(1), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(m.ops.pageOpsMode.at(2).size(), 2u);

  // Cuts are held inside the page.
  m = run(blankPages(4), -9);
  EXPECT_EQ(m.model.size.at(1).W, 50.0f);
  EXPECT_EQ(m.ops.pageOpsPara.at(1).at(1), (std::vector<float>{0, 0, 0}));
  m = run(blankPages(4), 1000);
  EXPECT_EQ(m.model.size.at(1).W, 0.0f);
  EXPECT_EQ(m.scan.size.at(1).W, 0.0f);

  // A page the sheet does not have, and more model pages than scanned pages, end the sheet.
  regtest::Scaled three = blankPages(4);
  for (PageSet* set : {&three.scan, &three.model}) {
    set->gray.erase(3);
    set->red.erase(3);
    set->size.erase(3);
  }
  EXPECT_THROW(run(std::move(three), 7), RegistrationError);
  regtest::putPaper(para, "k", model, 5);
  EXPECT_THROW(run(blankPages(4), 7), RegistrationError);

  // A one-page paper drops every further page.
  regtest::putPaper(para, "k", model, 1);
  m = run(blankPages(4), 7);
  EXPECT_EQ(m.model.gray.size(), 1u);
  EXPECT_EQ(m.match.size(), 1u);
}

TEST(PageMatching, DisorderedPagesTakeTheLaterOfEqualCandidates) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  SystemConstantInfo k;
  k.pageDisorderCorrect = 1;
  k.QuickMatchMode = 1;
  k.QuickMatchTH = 0.8f;
  auto model = std::make_shared<HwModelInfo>();
  model->angles = makeAngles(401);
  regtest::putPaper(para, "k", model, 4);
  regtest::Scaled s = blankPages(4);
  MatchedPages m = pageMatchingMain(std::move(s.scan), std::move(s.model), std::move(s.ops), 2.0f,
                                    MatchTable{{0, {0, 7, 3}}}, "k", para, k, multiCaseNum.get());
  // Every blank candidate scores 0, no value passes the quick-match threshold, and the last
  // free candidate wins each tie: model pages 1, 2, 3 are scanned pages 3, 2, 1. Step 0
  // tells the scanned page: [side, column offset, 0].
  EXPECT_EQ(m.ops.pageOpsPara.at(1).at(0), (std::vector<float>{1, 30, 0}));
  EXPECT_EQ(m.ops.pageOpsPara.at(2).at(0), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(m.ops.pageOpsPara.at(3).at(0), (std::vector<float>{0, 30, 0}));
  // Every try resizes the candidate and logs it: scanned page 1 was tried for all three
  // model pages (after its cut), page 3 once; page 3 then lost page 2's left margin (0).
  EXPECT_EQ(m.ops.pageOpsMode.at(3).size(), 1u + 1u + 3u);
  EXPECT_EQ(m.ops.pageOpsMode.at(1).size(), 1u + 1u + 1u);
  EXPECT_EQ(m.ops.pageOpsMode.at(1).at(2), kTranslationOp);
}

TEST(PicCorrect, TurnsLogsAndCopiesEveryPage) {
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  SystemParaInfo& para = s.paper.para;
  const std::string& key = s.sheet.key;
  const SystemConstantInfo& k = s.paper.constant;
  std::mutex& layoutMutex = s.paper.context.layoutMutex;
  resetSheets(para, key, 0);
  regtest::Scaled sc = regtest::scaleSheet(s.paper, s.sheet);
  MatchedPages m = pageMatchingMain(std::move(sc.scan), std::move(sc.model), std::move(sc.ops), sc.scale.xScale,
                                    MatchTable{{0, sc.scale.entry}}, key, para, k, multiCaseNum.get());
  const HwModelInfo& model = *para.HwModelDB.at(key);
  const std::string sharedBefore = toJson(*para.HwAxisDB.at(key));
  MatchTable match = m.match;
  match[1][0] = 0;  // page 1 at turn 0 still gets its turn step

  PicCorrectResult r = picCorrect(m.scan, m.model, m.ops, match, key, para, k, layoutMutex, multiCaseNum.get());
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const size_t before = m.ops.pageOpsMode.at(p).size();
    ASSERT_EQ(r.ops.pageOpsMode.at(p).size(), before + 1);
    const int step = static_cast<int>(before);
    EXPECT_EQ(r.ops.pageOpsMode.at(p).at(step), kRotateOp);
    const float turn = static_cast<float>(model.angles.at(static_cast<size_t>(match.at(p)[0]))) / 10.0f;
    EXPECT_EQ(r.ops.pageOpsPara.at(p).at(step), (std::vector<float>{m.ops.pageOpsPara.at(p).at(step - 1).at(0), turn,
                                                                    m.model.size.at(p).W, m.model.size.at(p).H}));
    EXPECT_EQ(r.GrayMatrixEliminate.at(p), r.GrayMatrix.at(p));
    EXPECT_NE(r.GrayMatrixEliminate.at(p).data(), r.GrayMatrix.at(p).data());
    EXPECT_EQ(r.ModelRawMatrix.at(p), r.ModelMatrix.at(p));
    EXPECT_NE(r.ModelRawMatrix.at(p).data(), r.ModelMatrix.at(p).data());
    const size_t W = static_cast<size_t>(r.Range.at(p).W + 0.5f), H = static_cast<size_t>(r.Range.at(p).H + 0.5f);
    EXPECT_EQ(r.GrayMatrix.at(p).size(), W * H);
    EXPECT_EQ(r.RedMatrix.at(p).size(), W * H);
    EXPECT_GE(r.SimilarityDegree.at(p), 0.0f);
    EXPECT_LE(r.SimilarityDegree.at(p), 1.0f);
  }
  EXPECT_GT(r.SimilarityDegree.at(0), 0.85f);
  EXPECT_EQ(r.ops.pageOpsPara.at(1).rbegin()->second.at(1), 0.0f);
  EXPECT_TRUE(r.layout.pageRotate.empty());
  EXPECT_EQ(r.layout.pictureDpi, 0);
  EXPECT_EQ(toJson(*para.HwAxisDB.at(key)), sharedBefore);

  // An entry 3 pixels off the page's place is reported on standard output; 2 is not.
  auto offsetBy = [&](int dx) {
    MatchTable moved = match;
    moved[0][1] = r.Start.at(0)[0] + dx;
    moved[0][2] = r.Start.at(0)[1];
    testing::internal::CaptureStdout();
    PicCorrectResult again = picCorrect(m.scan, m.model, m.ops, moved, key, para, k, layoutMutex, multiCaseNum.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.Start.at(0), r.Start.at(0));
    return out.find("idx: 0 ref_value_out:") != std::string::npos;
  };
  EXPECT_TRUE(offsetBy(3));
  EXPECT_FALSE(offsetBy(2));

  // Without the pages at scan scale everything else comes out the same, their sizes included;
  // a scan page too short to be turned still ends the sheet.
  const PicCorrectResult lean =
      picCorrect(m.scan, m.model, m.ops, match, key, para, k, layoutMutex, multiCaseNum.get(), false);
  EXPECT_TRUE(lean.GrayMatrix200DPI.empty() || lean.GrayMatrix200DPI.begin()->second.empty());
  EXPECT_TRUE(lean.RedMatrix200DPI.empty() || lean.RedMatrix200DPI.begin()->second.empty());
  ASSERT_FALSE(r.GrayMatrix200DPI.at(0).empty());
  EXPECT_EQ(toJson(lean.layout), toJson(r.layout));
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(lean.Range200DPI.at(p).W, r.Range200DPI.at(p).W);
    EXPECT_EQ(lean.Range200DPI.at(p).H, r.Range200DPI.at(p).H);
    EXPECT_EQ(lean.GrayMatrix.at(p), r.GrayMatrix.at(p));
    EXPECT_EQ(lean.RedMatrix.at(p), r.RedMatrix.at(p));
    EXPECT_EQ(lean.ModelMatrix.at(p), r.ModelMatrix.at(p));
    EXPECT_EQ(lean.Start.at(p), r.Start.at(p));
    EXPECT_EQ(lean.SimilarityDegree.at(p), r.SimilarityDegree.at(p));
    EXPECT_EQ(lean.ops.pageOpsPara.at(p), r.ops.pageOpsPara.at(p));
  }
  PageSet shortScan = m.scan;
  shortScan.red.at(1).resize(shortScan.red.at(1).size() / 2);
  EXPECT_THROW(picCorrect(shortScan, m.model, m.ops, match, key, para, k, layoutMutex, multiCaseNum.get(), false),
               RegistrationError);
  EXPECT_THROW(picCorrect(shortScan, m.model, m.ops, match, key, para, k, layoutMutex, multiCaseNum.get(), true),
               RegistrationError);

  // A page missing from the tables or a turn outside the table ends the sheet.
  MatchTable bad = match;
  bad[1][0] = 401;
  EXPECT_THROW(picCorrect(m.scan, m.model, m.ops, bad, key, para, k, layoutMutex, multiCaseNum.get()),
               RegistrationError);
  bad.erase(1);
  EXPECT_THROW(picCorrect(m.scan, m.model, m.ops, bad, key, para, k, layoutMutex, multiCaseNum.get()),
               RegistrationError);
  PageSet short0 = m.model;
  short0.gray.erase(1);
  EXPECT_THROW(picCorrect(m.scan, short0, m.ops, match, key, para, k, layoutMutex, multiCaseNum.get()),
               RegistrationError);
  resetSheets(para, key, 0);
}

TEST(Registration, SameSheetSameResultOnEveryRun) {
  // The searches run their candidates side by side; their outcome must not depend on it.
  Shared& s = shared();
  pw::MultiCaseNum& multiCaseNum = s.paper.context.multiCaseNum;  // the paper's run context's
  SystemParaInfo& para = s.paper.para;
  const std::string& key = s.sheet.key;
  std::vector<regtest::Registered> runs;
  for (int bands : {8, 8, 3}) {
    multiCaseNum.set(bands);
    resetSheets(para, key, 0);
    runs.push_back(regtest::registerSheet(s.paper, s.sheet));
  }
  for (size_t i = 1; i < 2; ++i) {
    EXPECT_EQ(runs[i].scale.xScale, runs[0].scale.xScale);
    EXPECT_EQ(runs[i].scale.yScale, runs[0].scale.yScale);
    EXPECT_EQ(runs[i].match, runs[0].match);
    EXPECT_EQ(runs[i].corrected.Start, runs[0].corrected.Start);
    EXPECT_EQ(runs[i].corrected.SimilarityDegree, runs[0].corrected.SimilarityDegree);
  }
  // Another band count may end a turn batch elsewhere, but lands on the same placement.
  for (const auto& [page, start] : runs[2].corrected.Start) {
    EXPECT_LE(std::llabs(start[0] - runs[0].corrected.Start.at(page)[0]), 2) << page;
    EXPECT_LE(std::llabs(start[1] - runs[0].corrected.Start.at(page)[1]), 2) << page;
  }
  resetSheets(para, key, 0);
  multiCaseNum.set(4);
}

// A big page of a hand-made model: a small left cluster and a large right cluster of
// points, start point (100, 200); half 0 is the left cluster, half 1 a set that matches
// nothing on the page.
struct BigPage {
  std::shared_ptr<HwModelInfo> model = std::make_shared<HwModelInfo>();
  std::vector<uint16_t> lx, ly, rx, ry, ex, ey;
  BigPage() {
    model->angles = makeAngles(401);
    for (uint16_t y = 0; y < 10; y += 3) {
      for (uint16_t x = 0; x < 10; x += 3) {
        lx.push_back(x);
        ly.push_back(y);
      }
    }
    for (uint16_t y = 2; y < 14; ++y) {
      for (uint16_t x = 40; x < 52; ++x) {
        rx.push_back(x);
        ry.push_back(y);
      }
    }
    ex = lx;
    ey = ly;
    ex.insert(ex.end(), rx.begin(), rx.end());
    ey.insert(ey.end(), ry.begin(), ry.end());
    regtest::addSet(model->Model_Exact, 0, 0, 0, ex, ey, {0, 53, 0, 15});
    std::vector<uint16_t> nowhereX{0, 1, 2, 3}, nowhereY{30, 30, 30, 30};
    for (int a = 0; a <= 40; ++a) {
      regtest::addSet(model->BigPaper, 0, 0, a, lx, ly, {0, 11, 0, 11});
      regtest::addSet(model->BigPaper, 0, 1, a, nowhereX, nowhereY, {0, 13, 0, 13});
      model->BigPaper_oldrange[0][0][a] = {10, 10};
      model->BigPaper_oldrange[0][1][a] = {12, 12};
    }
    model->Model_Exact.seal();
    model->BigPaper.seal();
    model->model_startPoint[0][0] = {100, 200};
    model->BigPaper_startPoint[0][0] = {100, 200};
    model->BigPaper_startPoint[0][1] = {140, 202};
  }
};

TEST(PicCorrect, BigPaperHalvesMoveTheirCellsOrStayWithThePage) {
  BigPage b;
  SystemParaInfo para;
  SystemConstantInfo k;
  std::mutex layoutMutex;         // the run context's layout lock
  pw::MultiCaseNum multiCaseNum;  // and its band count
  regtest::putPaper(para, "k", b.model, 1);
  HwAxisInfo& layout = *para.HwAxisDB.at("k");
  subAxisInfo q;
  q.subGridAxis = {0, 102, 203, 105, 206,   // left half
                   0, 145, 205, 148, 208,   // right half
                   1, 102, 203, 105, 206};  // another page: never moved
  layout.SubAxisDB["1"] = q;
  layout.stNo = {{101, 201, 104, 204, 7}};
  layout.pictureDpi = 100;

  // The page: the right cluster at offset (10, 5), the left cluster at (14, 2), 4 right of
  // and 3 above where the whole page puts it. The ink map widens every ink pixel by one, so
  // each placement is known within a pixel.
  const int W = 80, H = 40;
  GrayMatrix page(static_cast<size_t>(W) * H, 0);
  for (size_t i = 0; i < b.rx.size(); ++i) page[static_cast<size_t>(b.ry[i] + 5) * W + b.rx[i] + 10] = 255;
  for (size_t i = 0; i < b.lx.size(); ++i) page[static_cast<size_t>(b.ly[i] + 2) * W + b.lx[i] + 14] = 255;
  PageSet pages;
  pages.gray[0] = page;
  pages.red[0] = RedMatrix(page.size(), 0);
  pages.size[0] = PageSize{W, H};
  PageOpLog ops;
  appendPageOp(ops, 0, kTranslationOp, {0, 0, 0});

  PicCorrectResult r =
      picCorrect(pages, pages, ops, MatchTable{{0, {0, 10, 5}}}, "k", para, k, layoutMutex, multiCaseNum.get());
  const int64_t sx = r.Start.at(0)[0], sy = r.Start.at(0)[1];
  EXPECT_LE(std::llabs(sx - 10), 1);
  EXPECT_LE(std::llabs(sy - 5), 1);
  // At least the large right cluster matches where the page lies.
  EXPECT_GE(r.SimilarityDegree.at(0), static_cast<float>(b.rx.size()) / static_cast<float>(b.ex.size()));
  // The left half's corners and the student-number boxes move by where that half was
  // found; the right half matched nothing and stays with the page.
  const std::vector<int64_t>& cells = r.layout.SubAxisDB.at("1").subGridAxis;
  const int64_t dx = cells[1] - 102, dy = cells[2] - 203;
  EXPECT_LE(std::llabs(dx - 4), 1);
  EXPECT_LE(std::llabs(dy + 3), 1);
  EXPECT_EQ(std::vector<int64_t>(cells.begin(), cells.begin() + 5),
            (std::vector<int64_t>{0, 102 + dx, 203 + dy, 105 + dx, 206 + dy}));
  EXPECT_EQ(std::vector<int64_t>(cells.begin() + 5, cells.begin() + 10), (std::vector<int64_t>{0, 145, 205, 148, 208}));
  EXPECT_EQ(std::vector<int64_t>(cells.begin() + 10, cells.end()), (std::vector<int64_t>{1, 102, 203, 105, 206}));
  EXPECT_EQ(r.layout.stNo[0], (std::vector<int64_t>{101 + dx, 201 + dy, 104 + dx, 204 + dy, 7}));
  // The model picture shows the left half where it was found and the other half with the
  // page (its set's first point is (0, 30) from its origin, 40 right and 2 below the page's).
  const GrayMatrix& M = r.ModelMatrix.at(0);
  EXPECT_EQ(M[static_cast<size_t>(sy + dy) * W + static_cast<size_t>(sx + dx)], 255);
  EXPECT_EQ(M[static_cast<size_t>(sy + 2 + 30) * W + static_cast<size_t>(sx + 40)], 255);
  // The shared layout is untouched.
  EXPECT_EQ(para.HwAxisDB.at("k")->SubAxisDB.at("1").subGridAxis[1], 102);
}

TEST(PicCorrect, OwnAxisSplitsCellsAtTheHalfWidth) {
  BigPage b;
  HwAxisInfo layout;
  subAxisInfo q;
  // Half width 30 from the start point x 100: x 129 is left, x 130 right.
  q.subGridAxis = {2, 129, 210, 130, 211};
  layout.SubAxisDB["7"] = q;
  layout.stNo = {{120, 220}};
  const int64_t xIdx = 10, yIdx = 5;
  // Left half 3 right of its place, right half 4 left and 1 down.
  const MatchEntry left{0, xIdx + 0 + 3, yIdx + 0}, right{0, xIdx + 40 - 4, yIdx + 2 + 1};
  b.model->model_startPoint[2][0] = {100, 200};
  b.model->BigPaper_startPoint[2][0] = {100, 200};
  b.model->BigPaper_startPoint[2][1] = {140, 202};
  b.model->BigPaper_oldrange[2][0][0] = {10, 10};
  b.model->BigPaper_oldrange[2][1][0] = {12, 12};
  genOwnAxis(2, 30, xIdx, yIdx, left, right, *b.model, layout);
  EXPECT_EQ(layout.SubAxisDB.at("7").subGridAxis, (std::vector<int64_t>{2, 132, 210, 126, 212}));
  EXPECT_EQ(layout.stNo[0], (std::vector<int64_t>{120, 220}));  // student numbers live on page 0
}

}  // namespace
}  // namespace pw
