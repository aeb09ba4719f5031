// Registration of generated sheets end to end, against the generator's ground truth: print
// scale, final turn, similarity, and every layout corner mapped back through its page's
// PageOpLog onto the upright scanned side.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "bands.h"
#include "model_tables.h"
#include "reg_fixtures.h"

namespace pw {
namespace {

struct Case {
  const char* name;
  int pages;
  int dpi;
  double scaleX, scaleY, skew;
  double shiftX, shiftY;
  int turn;
  int codeSide;
  int sheets = 1;
  int bands = 4;
  double spread = 0;  // later sheets: scales drawn within +-spread, skew within +-100 spread
};

// A failing case names itself and its transform instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << " (" << c.pages << " pages, " << c.dpi << " dpi, scale " << c.scaleX << "/" << c.scaleY << ", skew "
      << c.skew << ", shift " << c.shiftX << "/" << c.shiftY << ", turn " << c.turn << ", code side " << c.codeSide
      << ", " << c.sheets << " sheets, " << c.bands << " bands)";
}

// 200-dpi models place the print scale within 3 per mille. A 100-dpi model gives a coarser
// first estimate (its code's finder centres lie half as far apart in model pixels) and,
// being narrower than 1000 pixels, x-to-y offsets in steps of 10 per mille: its scales land
// within 7 per mille.
double scaleTolerance(int dpi) { return dpi == 200 ? 3.0 : 7.0; }

void expectAccurate(const Case& c, const regtest::Paper& paper, size_t sheet, const regtest::Registered& r) {
  SCOPED_TRACE(std::string(c.name) + " sheet " + std::to_string(sheet + 1));
  const regtest::Accuracy a = regtest::measure(paper, paper.truth.Sheets[sheet], r);
  const int pageNum = static_cast<int>(paper.para.HwAxisDB.at(r.key)->pageNum);
  EXPECT_LE(a.xScalePerMille, scaleTolerance(c.dpi));
  EXPECT_LE(a.yScalePerMille, scaleTolerance(c.dpi));
  ASSERT_EQ(a.turnError.size(), static_cast<size_t>(pageNum));
  for (double e : a.turnError) EXPECT_LE(e, 0.1 + 1e-9);
  ASSERT_EQ(a.similarity.size(), static_cast<size_t>(pageNum));
  for (float s : a.similarity) EXPECT_GE(s, 0.85f);
  ASSERT_GT(a.cornerError.size(), 20u);
  EXPECT_LE(a.cornerMax, 4.0);
  EXPECT_LE(a.cornerMedian, 2.0);
  std::printf("%s sheet %zu: scale %.2f/%.2f per mille, corners median %.2f max %.2f px\n", c.name, sheet + 1,
              a.xScalePerMille, a.yScalePerMille, a.cornerMedian, a.cornerMax);
}

class GeneratedSheets : public ::testing::TestWithParam<Case> {};

TEST_P(GeneratedSheets, RegisterOntoTheModel) {
  const Case& c = GetParam();
  sheetgen::Options o;
  o.seed = 100 + static_cast<uint64_t>(c.pages * 7 + c.turn);
  o.sheets = c.sheets;
  o.pages = c.pages;
  o.modelDpi = c.dpi;
  o.scaleX = {c.scaleX - c.spread, c.scaleX + c.spread};
  o.scaleY = {c.scaleY - c.spread, c.scaleY + c.spread};
  o.skew = {c.skew - 100 * c.spread, c.skew + 100 * c.spread};
  o.shiftX = {c.shiftX, c.shiftX};
  o.shiftY = {c.shiftY, c.shiftY};
  o.turns = {c.turn};
  o.codeSides = {c.codeSide};
  regtest::Paper paper;
  paper.context.multiCaseNum.set(c.bands);
  ASSERT_EQ(regtest::makePaper(o, paper), "");
  for (size_t i = 0; i < paper.truth.Sheets.size(); ++i) {
    regtest::Sheet sheet;
    ASSERT_EQ(regtest::loadSheet(paper, i, sheet), "");
    ASSERT_EQ(sheet.paper.QrAtIdx, c.codeSide);
    regtest::Registered r = regtest::registerSheet(paper, sheet);
    EXPECT_EQ(r.sheetNumber, static_cast<int64_t>(i));
    expectAccurate(c, paper, i, r);
  }
  paper.context.multiCaseNum.set(8);
}

const Case kCases[] = {
    // One A4 page with a blank back side, slanted far beyond the coarse turn range, and
    // printed large.
    {"OnePageSteepSkew", 1, 100, 1.03, 1.02, 4.7, 20, -15, 0, 0},
    {"OnePageSteepSkewBack", 1, 100, 0.97, 0.98, -4.7, -12, 25, 180, 1},
    // A4 front and back at 200 dpi (each page matched in two halves): scales between the 5
    // per mille grid steps, the code on the second side, quarter turns. Pages other than
    // page 0 are compared inside the page only, so their print must fit on the paper.
    {"TwoPagesBetweenGridSteps", 2, 200, 1.0125, 1.0075, -1.6, 18, 30, 90, 1},
    {"OnePageLargeScale", 1, 200, 1.057, 1.052, 2.0, -25, -10, 270, 0},
    {"TwoPagesSmallScale", 2, 200, 0.953, 0.958, -2.0, 0, 0, 0, 1},
    // Two A3 sides cut into four A4 pages.
    {"FourPagesA3", 4, 100, 0.962, 0.957, 1.2, 10, 12, 180, 0},
    {"FourPagesA3CodeSecond", 4, 100, 1.021, 1.026, -0.7, -8, 5, 90, 1},
    // Later sheets of a paper search around the first sheet's factors.
    {"SecondSheetNarrowedWindows", 2, 100, 1.008, 0.994, 0.4, 6, -6, 0, 0, 3, 4, 0.01},
    {"SecondSheetNarrowedWindows200", 2, 200, 0.982, 0.991, -0.5, 0, 9, 180, 0, 3, 4, 0.01},
    // One band and one comparison per batch.
    {"SingleBand", 2, 100, 0.985, 1.011, -1.1, 0, 0, 0, 0, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Registration, GeneratedSheets, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace pw
