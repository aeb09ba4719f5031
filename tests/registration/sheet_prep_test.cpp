// Sheet preparation: sides turned upright by the paper code's quarter turn, and laid out as
// the model's A4 pages, on small sides and a hand-made model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model_tables.h"
#include "reg_fixtures.h"
#include "sheet_prep.h"

namespace pw {
namespace {

// A side whose every pixel is distinct and inked, so the isolated-pixel filter keeps it.
SrcMatrixInfo sideOf(int w, int h, int base) {
  SrcMatrixInfo s;
  s.Width = w;
  s.Height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s.SrcGrayMatrix.push_back(static_cast<uint8_t>(base + x + 10 * y));
  }
  return s;
}

// Pixel (x, y) of a w x h picture turned clockwise by e (0, 90, 180, 270).
uint8_t turnedAt(const GrayMatrix& m, int w, int h, int e, int x, int y) {
  switch (e) {
    case 90:
      return m[static_cast<size_t>(h - 1 - x) * w + y];
    case 180:
      return m[static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)];
    case 270:
      return m[static_cast<size_t>(x) * w + (w - 1 - y)];
    default:
      return m[static_cast<size_t>(y) * w + x];
  }
}

void expectTurned(const GrayMatrix& got, PageSize size, const SrcMatrixInfo& src, int e) {
  const bool swap = e == 90 || e == 270;
  const int W = swap ? src.Height : src.Width, H = swap ? src.Width : src.Height;
  ASSERT_EQ(size.W, static_cast<float>(W));
  ASSERT_EQ(size.H, static_cast<float>(H));
  ASSERT_EQ(got.size(), static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      ASSERT_EQ(got[static_cast<size_t>(y) * W + x], turnedAt(src.SrcGrayMatrix, src.Width, src.Height, e, x, y))
          << "turn " << e << " at " << x << "," << y;
    }
  }
}

TEST(PreOp, TurnsBothSidesByTheCodesQuarterTurn) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  const SrcMatrixInfo a = sideOf(6, 4, 1), b = sideOf(6, 4, 100);
  SystemParaInfo para;
  for (int64_t alpha3 : {0, 90, 180, 270}) {
    for (int64_t at : {0, 1}) {
      QrCodeInfo code;
      code.Alpha3 = alpha3;
      code.QrAtIdx = at;
      code.PointsOut = {1, 3, 1, 0, 4, 0, 128};
      PreOpResult r = hwPreOp({a, b}, code, "k", para, multiCaseNum.get());
      const SrcMatrixInfo& withCode = at == 0 ? a : b;
      const SrcMatrixInfo& other = at == 0 ? b : a;
      const int e0 = static_cast<int>((360 - alpha3) % 360), e1 = static_cast<int>(alpha3);
      expectTurned(r.pages.gray.at(0), r.pages.size.at(0), withCode, e0);
      expectTurned(r.pages.gray.at(1), r.pages.size.at(1), other, e1);
      // The finder centres turn with the side that carries them; the threshold is dropped.
      ASSERT_EQ(r.finderPoints.size(), 6u);
      for (size_t i = 0; i < 6; i += 2) {
        const float x = code.PointsOut[i], y = code.PointsOut[i + 1];
        float ex = x, ey = y;
        if (e0 == 90) ex = 3 - y, ey = x;
        if (e0 == 180) ex = 5 - x, ey = 3 - y;
        if (e0 == 270) ex = y, ey = 5 - x;
        EXPECT_NEAR(r.finderPoints[i], ex, 1e-4) << alpha3;
        EXPECT_NEAR(r.finderPoints[i + 1], ey, 1e-4) << alpha3;
      }
    }
  }
}

TEST(PreOp, BrokenSides) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  QrCodeInfo code;
  code.QrAtIdx = 0;
  EXPECT_THROW(hwPreOp({SrcMatrixInfo{}, sideOf(6, 4, 1)}, code, "k", para, multiCaseNum.get()), RegistrationError);
  // A broken side without the code is kept as an empty page for a paper that may not need it.
  PreOpResult r = hwPreOp({sideOf(6, 4, 1), SrcMatrixInfo{}}, code, "k", para, multiCaseNum.get());
  EXPECT_EQ(r.pages.gray.at(0).size(), 24u);
  EXPECT_TRUE(r.pages.gray.at(1).empty());
  // No side with the code: no page 0 and six zero finder points.
  code.QrAtIdx = 5;
  r = hwPreOp({sideOf(6, 4, 1), sideOf(6, 4, 2)}, code, "k", para, multiCaseNum.get());
  EXPECT_EQ(r.pages.gray.count(0), 0u);
  EXPECT_EQ(r.finderPoints, std::vector<float>(6, 0.0f));
}

// A model whose finder centres are 200 apart, page 0's coarse set `R` wide and every page's
// exact set `J` wide.
std::shared_ptr<HwModelInfo> a4Model(uint16_t R, uint16_t J, int pages,
                                     FinderCentres fp = {100, 300, 100, 100, 300, 100}) {
  auto m = std::make_shared<HwModelInfo>();
  m->angles = makeAngles(401);
  m->fpPointsDB[0] = fp;
  regtest::addSet(m->Model_Coarse, 0, 0, 0, {0}, {0}, {0, R, 0, 10});
  for (int p = 0; p < pages; ++p) regtest::addSet(m->Model_Exact, p, 0, 0, {0}, {0}, {0, J, 0, 10});
  m->Model_Coarse.seal();
  m->Model_Exact.seal();
  return m;
}

PageSet sidesOf(int w0, int w1, int h = 3) {
  PageSet s;
  for (int k = 0; k < 2; ++k) {
    const int w = k == 0 ? w0 : w1;
    GrayMatrix g(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i % 251 + k);
    s.gray[k] = g;
    s.red[k] = RedMatrix(g.size(), 0);
    s.size[k] = PageSize{static_cast<float>(w), static_cast<float>(h)};
  }
  return s;
}

const std::vector<float> kFinders{100, 300, 100, 100, 300, 100};  // print scale 1

void expectStep(const PageOpLog& ops, int page, std::vector<float> params) {
  ASSERT_EQ(ops.pageOpsMode.at(page).size(), 1u) << page;
  EXPECT_EQ(ops.pageOpsMode.at(page).at(0), kTranslationOp) << page;
  EXPECT_EQ(ops.pageOpsPara.at(page).at(0), params) << page;
}

TEST(A4Order, OnePagePaperKeepsTheCodeSide) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  regtest::putPaper(para, "k", a4Model(1700, 1700, 1), 1);
  A4Pages r = hwA4Order(sidesOf(3000, 3000), kFinders, "k", para, multiCaseNum.get());
  ASSERT_EQ(r.pages.gray.size(), 1u);
  EXPECT_EQ(r.pages.size.at(0).W, 3000.0f);
  expectStep(r.ops, 0, {0, 0, 0});
}

TEST(A4Order, TwoPagesA4OrA3) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  regtest::putPaper(para, "k", a4Model(1700, 1700, 2), 2);
  // 3000 <= 2 x 1700 x 1: the sides are the pages.
  A4Pages r = hwA4Order(sidesOf(3000, 2990), kFinders, "k", para, multiCaseNum.get());
  ASSERT_EQ(r.pages.gray.size(), 2u);
  EXPECT_EQ(r.pages.size.at(1).W, 2990.0f);
  expectStep(r.ops, 0, {0, 0, 0});
  expectStep(r.ops, 1, {1, 0, 0});

  // 3500 is wider: both sides are cut into halves 1800 wide that overlap by 100 columns.
  PageSet sides = sidesOf(3500, 3500);
  const GrayMatrix side0 = sides.gray.at(0);
  r = hwA4Order(std::move(sides), kFinders, "k", para, multiCaseNum.get());
  ASSERT_EQ(r.pages.gray.size(), 4u);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(r.pages.size.at(p).W, 1800.0f) << p;
  expectStep(r.ops, 0, {0, 0, 0});
  expectStep(r.ops, 1, {0, 1700, 0});
  expectStep(r.ops, 2, {1, 0, 0});
  expectStep(r.ops, 3, {1, 1700, 0});
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(r.pages.gray.at(0)[static_cast<size_t>(y) * 1800 + 1799], side0[static_cast<size_t>(y) * 3500 + 1799]);
    EXPECT_EQ(r.pages.gray.at(1)[static_cast<size_t>(y) * 1800], side0[static_cast<size_t>(y) * 3500 + 1700]);
  }
}

TEST(A4Order, FourPagesUseTheNarrowestModelPageAndTheScale) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  auto m = std::make_shared<HwModelInfo>();
  m->angles = makeAngles(401);
  m->fpPointsDB[0] = {100, 300, 100, 100, 300, 100};
  for (int p = 0; p < 4; ++p) {
    regtest::addSet(m->Model_Exact, p, 0, 0, {0}, {0}, {0, static_cast<uint16_t>(p == 2 ? 800 : 850), 0, 10});
  }
  m->Model_Exact.seal();
  regtest::putPaper(para, "k", m, 4);
  // Finder distances of 400 against 200: print scale 2, so the A4 width is 2 x 800.
  A4Pages r = hwA4Order(sidesOf(3300, 3310), {200, 600, 200, 200, 600, 200}, "k", para, multiCaseNum.get());
  ASSERT_EQ(r.pages.gray.size(), 4u);
  EXPECT_EQ(r.pages.size.at(0).W, 1700.0f);
  EXPECT_EQ(r.pages.size.at(3).W, 1710.0f);
  expectStep(r.ops, 3, {1, 1600, 0});
}

TEST(A4Order, UnusableSheetsFailWithAnError) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  SystemParaInfo para;
  regtest::putPaper(para, "k", a4Model(1700, 1700, 2), 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Finder points that give no print scale never reach a cut.
  for (const std::vector<float>& q : {std::vector<float>(6, 0.0f), std::vector<float>{100, 300, 100, 100, 100, 100},
                                      std::vector<float>{nan, 300, 100, 100, 300, 100}, std::vector<float>{1, 2}}) {
    EXPECT_THROW(hwA4Order(sidesOf(3500, 3500), q, "k", para, multiCaseNum.get()), RegistrationError);
  }
  regtest::putPaper(para, "flat", a4Model(1700, 1700, 2, {100, 100, 100, 100, 300, 100}), 2);
  EXPECT_THROW(hwA4Order(sidesOf(3500, 3500), kFinders, "flat", para, multiCaseNum.get()), RegistrationError);
  // A side narrower than the A4 width.
  regtest::putPaper(para, "four", a4Model(1700, 1700, 4), 4);
  EXPECT_THROW(hwA4Order(sidesOf(3500, 1700), kFinders, "four", para, multiCaseNum.get()), RegistrationError);
  // A missing second side, and a paper without layout.
  PageSet one = sidesOf(3000, 3000);
  one.gray.erase(1);
  EXPECT_THROW(hwA4Order(one, kFinders, "k", para, multiCaseNum.get()), RegistrationError);
  EXPECT_THROW(hwA4Order(sidesOf(3000, 3000), kFinders, "unknown", para, multiCaseNum.get()), RegistrationError);
  // An A4 width that is no size at all.
  auto m = a4Model(1700, 1700, 4);
  EXPECT_THROW(cutToA4(sidesOf(3500, 3500), *m, 4, nan, multiCaseNum.get()), RegistrationError);
  EXPECT_THROW(cutToA4(sidesOf(3500, 3500), *m, 4, 0.0f, multiCaseNum.get()), RegistrationError);
}

}  // namespace
}  // namespace pw
