// The driver's small rules and the preparation of sheets without a readable paper code.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "layout.h"
#include "model_tables.h"
#include "score_extract.h"
#include "qr_except.h"
#include "qr_search.h"
#include "recog_driver.h"

namespace {

using namespace pw;

TEST(DriverRules, PaperKeyIsTheTextAfterTheLastSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123456789012345678", "123456789012345678"},
      {"https://x.example/p/1234567", "1234567"},
      {"a/b/", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(paperKeyFromCode(text), key) << text;
}

TEST(DriverRules, PageAngleExchangesQuarterTurnsOnTheSecondSide) {
  struct Case {
    int64_t alpha3, side, angle;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0},
                                         {90, 0, 90},
                                         {180, 0, 180},
                                         {270, 0, 270},
                                         {0, 1, 0},
                                         {90, 1, 270},
                                         {180, 1, 180},
                                         {270, 1, 90}}) {
    EXPECT_EQ(pageAngleOf(c.alpha3, c.side), c.angle) << c.alpha3 << " on side " << c.side;
  }
}

// The paper's orientation counts and the scan record are written before registration, so
// a sheet whose sides cannot be registered still shows them.
TEST(DriverRules, QuarterTurnsCountAsUprightOrQuarterBeforeRegistration) {
  RunState run;
  SheetContext context;  // the run context's part that the sheets share
  run.context = &context;
  run.para = std::make_shared<SystemParaInfo>();
  run.constant = std::make_shared<SystemConstantInfo>();
  const std::string key = "98765432109876543210";
  run.para->HwAxisDB[key] = std::make_shared<HwAxisInfo>();
  run.para->HwModelDB[key] = std::make_shared<HwModelInfo>();
  run.para->HwSaveDB[key] = HwSaveInfo{};
  run.para->HwPrintRatioDB[key][3] = {1.5f};  // stored entries stay
  struct Case {
    int64_t alpha3, side;
    std::vector<int64_t> counts;
    int64_t angle;
  };
  const std::vector<Case> cases = {{0, 0, {1, 0}, 0},    {180, 0, {2, 0}, 180}, {90, 0, {2, 1}, 90},
                                   {270, 1, {2, 2}, 90}, {90, 1, {2, 3}, 270},  {180, 1, {3, 3}, 180}};
  for (const Case& c : cases) {
    std::vector<SrcMatrixInfo> sides(2);  // no usable picture: the sheet ends in registration
    auto sp = std::make_shared<ScanBeforePrintInfo>();
    QrCodeInfo paper;
    paper.Str = "https://x/" + key;
    paper.Alpha3 = c.alpha3;
    paper.QrAtIdx = c.side;
    EXPECT_ANY_THROW(HwOpMain(sides, 1, "", paper, QrCodeInfo{}, sp, run));
    EXPECT_EQ(run.para->HwShapeDB.at(key), c.counts) << c.alpha3;
    EXPECT_EQ(sp->Uuid, key);
    EXPECT_EQ(sp->PageAngle, c.angle);
    EXPECT_EQ(sp->PageStartNo, c.side);
  }
  EXPECT_EQ(run.para->HwPrintRatioDB.at(key).at(3), std::vector<float>{1.5f});
  EXPECT_TRUE(run.para->HwRecogValue.count(key));
  EXPECT_EQ(run.para->HwSaveDB.at(key).MaxId, 0);
}

TEST(DriverRules, SimilarityStateFromTheLowestPage) {
  EXPECT_EQ(similarityStateOf({}), 200);
  EXPECT_EQ(similarityStateOf({{0, 0.876f}}), 87);
  EXPECT_EQ(similarityStateOf({{0, 0.95f}, {1, 0.876f}, {2, 0.99f}}), 87);
  EXPECT_EQ(similarityStateOf({{0, 0.0f}}), 0);
  // A page below the threshold marks the whole sheet abnormal; at it, it counts.
  EXPECT_EQ(similarityStateOf({{0, 0.95f}, {1, 0.69f}}, 0.7f), 0);
  EXPECT_EQ(similarityStateOf({{0, 0.95f}, {1, 0.7f}}, 0.7f), 70);
  EXPECT_EQ(similarityStateOf({{0, 0.876f}}, 0.7f), 87);
  EXPECT_EQ(similarityStateOf({{0, std::nanf("")}}, 0.7f), 0);
  EXPECT_EQ(similarityStateOf({}, 0.7f), 200);
}

TEST(CodelessSheets, SearchReachCoversTheStoredScales) {
  struct Case {
    std::vector<float> values;
    float centre;
    int64_t atLeast;
    int reach;
  };
  for (const Case& c : std::vector<Case>{
           {{1.0f, 1.004f, 0.997f}, 1.0f, 10, 10},  // close together: the setting's window
           {{1.0f, 1.018f, 0.99f}, 1.0f, 10, 20},   // 18 per mille out: the next step of 5
           {{2.0f, 2.04f, 1.96f}, 2.0f, 10, 20},    // per mille of the centre
           {{1.0f, 0.96f, 1.041f}, 1.0f, 10, 45},
           {{1.0f, 1.5f}, 1.0f, 10, 100},                // never past 100
           {{1.0f, 1.02f}, 1.0f, 40, 40},                // never below the setting
           {{1.0f, 0.0f, std::nanf("")}, 1.0f, 10, 10},  // unusable values are left out
           {{1.0f, 1.3f}, std::nanf(""), 10, 10},
       }) {
    std::map<int64_t, std::vector<float>> table;
    for (size_t i = 0; i < c.values.size(); ++i) table[static_cast<int64_t>(i)] = {c.values[i]};
    table[99] = {};  // a sheet that stored nothing for the element
    EXPECT_EQ(qrExceptSearchReach(table, 0, c.centre, c.atLeast), c.reach) << testing::PrintToString(c.values);
  }
}

TEST(CodelessSheets, PrintScaleIsTheUpperMedianOfTheStoredSheets) {
  struct Case {
    std::vector<float> values;
    float median;
  };
  for (const Case& c : std::vector<Case>{
           {{1.0f, 1.2f, 1.1f, 0.9f}, 1.1f}, {{1.02f, 0.98f}, 1.02f}, {{0.97f, 1.01f, 1.05f}, 1.01f}, {{2.0f}, 2.0f}}) {
    std::map<int64_t, std::vector<float>> table;
    for (size_t i = 0; i < c.values.size(); ++i) table[static_cast<int64_t>(i)] = {c.values[i], 0.0f};
    EXPECT_EQ(qrExceptPrintRatio(table, 0), c.median);
  }
  // Lists without the element are left out; no list with it gives nothing.
  std::map<int64_t, std::vector<float>> table{{0, {1.5f}}, {1, {}}, {2, {0.5f}}, {3, {1.0f}}};
  EXPECT_EQ(qrExceptPrintRatio(table, 0), 1.0f);
  EXPECT_FALSE(qrExceptPrintRatio(table, 1).has_value());
  EXPECT_FALSE(qrExceptPrintRatio({}, 0).has_value());
}

// Two sides: side 0 is 3 x 2 with pixel values 1..6 row by row, side 1 is 2 x 2.
PageSet twoSides(float w0 = 3.0f, float h0 = 2.0f) {
  PageSet s;
  s.gray[0] = {1, 2, 3, 4, 5, 6};
  s.red[0] = {0, 255, 0, 0, 0, 0};
  s.size[0] = PageSize{w0, h0};
  s.gray[1] = {7, 8, 9, 10};
  s.red[1] = {0, 0, 0, 255};
  s.size[1] = PageSize{2.0f, 2.0f};
  return s;
}

TEST(CodelessSheets, SidesTurnOnlyWhenQuarterTurnsAreTheMajority) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  for (const std::vector<int64_t>& counts : std::vector<std::vector<int64_t>>{{3, 3}, {0, 0}, {4, 1}}) {
    QrExceptPreOpResult r = qrExceptPreOp(twoSides(), counts, multiCaseNum.get());
    EXPECT_EQ(r.turns, (SideTurns{{0, 0}, {1, 0}}));
    EXPECT_EQ(r.sides.gray[0], (GrayMatrix{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.sides.size[0].W, 3.0f);
  }
  QrExceptPreOpResult r = qrExceptPreOp(twoSides(), {2, 3}, multiCaseNum.get());
  EXPECT_EQ(r.turns, (SideTurns{{0, -90}, {1, 90}}));
  // Side 0 turned clockwise: 2 wide, 3 tall, the old bottom-left pixel now top-left.
  EXPECT_EQ(r.sides.size[0].W, 2.0f);
  EXPECT_EQ(r.sides.size[0].H, 3.0f);
  EXPECT_EQ(r.sides.gray[0], (GrayMatrix{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(r.sides.red[0], (RedMatrix{0, 0, 0, 255, 0, 0}));
  // Side 1 counter-clockwise: the old top-right pixel now top-left.
  EXPECT_EQ(r.sides.gray[1], (GrayMatrix{8, 10, 7, 9}));
}

TEST(CodelessSheets, UnturnedSidesGetWholeSizes) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  PageSet s = twoSides(3.4f, 1.6f);
  QrExceptPreOpResult r = qrExceptPreOp(s, {1, 0}, multiCaseNum.get());
  EXPECT_EQ(r.sides.size[0].W, 3.0f);
  EXPECT_EQ(r.sides.size[0].H, 2.0f);
  PageSize out;
  GrayMatrix g;
  RedMatrix m;
  qrExceptAngleCompMain(0, GrayMatrix(1654 * 2338), RedMatrix(1654 * 2338), PageSize{1653.6f, 2338.4f}, g, m, out,
                        multiCaseNum.get());
  EXPECT_EQ(out.W, 1654.0f);
  EXPECT_EQ(out.H, 2338.0f);
}

TEST(CodelessSheets, BrokenSidesAreRefused) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  PageSet s = twoSides();
  s.gray[0].resize(4);  // shorter than 3 x 2
  EXPECT_THROW(qrExceptPreOp(s, {0, 1}, multiCaseNum.get()), RegistrationError);
  EXPECT_THROW(qrExceptPreOp(twoSides(), {1}, multiCaseNum.get()), RegistrationError);
  PageSet gap = twoSides();
  gap.gray[2] = gap.gray[1];  // keys 0, 1, 2 but side 2 has no mask or size
  EXPECT_THROW(qrExceptPreOp(gap, {0, 0}, multiCaseNum.get()), RegistrationError);
}

// A model whose page 0 exact set spans `xMax` columns (and page 1 the same).
std::unique_ptr<HwModelInfo> modelOfWidth(uint16_t xMax) {
  auto m = std::make_unique<HwModelInfo>();
  for (int p = 0; p < 2; ++p) {
    const uint32_t block = m->Model_Exact.addBlock(1);
    m->Model_Exact.blockX(block)[0] = 1;
    m->Model_Exact.blockY(block)[0] = 1;
    m->Model_Exact.add(SetKey{p, 0, 0}, block, 0, 1, {0, xMax, 0, 100});
  }
  m->Model_Exact.seal();
  return m;
}

PageSet sidesOfWidth(int w, int h) {
  PageSet s;
  for (int i = 0; i < 2; ++i) {
    s.gray[i] = GrayMatrix(static_cast<size_t>(w * h), static_cast<uint8_t>(i + 1));
    s.red[i] = RedMatrix(static_cast<size_t>(w * h), 0);
    s.size[i] = PageSize{static_cast<float>(w), static_cast<float>(h)};
  }
  return s;
}

TEST(CodelessSheets, A4OrderByPageCountAndSideWidth) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  auto model = modelOfWidth(50);
  // One page: both sides become pages.
  A4Pages one = qrExceptA4Order(sidesOfWidth(80, 10), 1, *model, 1.0f, multiCaseNum.get());
  ASSERT_EQ(one.pages.gray.size(), 2u);
  EXPECT_EQ(one.ops.pageOpsPara[1][0], (std::vector<float>{1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(one.ops.pageOpsMode[0][0], kTranslationOp);
  // Two pages: up to 2 x trunc(50 x 1.5) = 150 columns two A4 sides, wider ones are cut.
  A4Pages a4 = qrExceptA4Order(sidesOfWidth(150, 10), 2, *model, 1.5f, multiCaseNum.get());
  ASSERT_EQ(a4.pages.gray.size(), 2u);
  EXPECT_EQ(a4.pages.size[0].W, 150.0f);
  A4Pages a3 = qrExceptA4Order(sidesOfWidth(151, 10), 2, *model, 1.5f, multiCaseNum.get());
  ASSERT_EQ(a3.pages.gray.size(), 4u);
  EXPECT_EQ(a3.ops.pageOpsPara[3][0][0], 1.0f);  // page 3 is the right half of side 1
  // A missing side is refused.
  PageSet lone = sidesOfWidth(80, 10);
  lone.gray.erase(1);
  EXPECT_THROW(qrExceptA4Order(lone, 1, *model, 1.0f, multiCaseNum.get()), RegistrationError);
}

}  // namespace
