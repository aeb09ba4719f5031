// QrSearch on rendered pages: geometry and print conditions, the threshold series, the
// payload tests of both modes and the handling of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "qr_fixtures.h"
#include "qr_search.h"

using qrtest::Level;
using qrtest::PageStyle;
using qrtest::Placement;

namespace {

// Checks QrSearch, QrScanAll and the payload parsers against pages whose contents are known
// beforehand. onePage and stackedPage encode texts, place the symbols and render them, and they
// keep each Placement in the returned Page so that expectPoints can derive the finder centres from
// the geometry the renderer used. The tests pass the gray matrix with a start index, mode, row
// step and exhaustive flag, then compare keys, student numbers, points and the threshold index. A
// test that alters a symbol after placing it must render the page again.
struct Page {
  pw::GrayMatrix gray;
  int w = 0, h = 0;
  std::vector<Placement> placed;
};

// Triples longer than a quarter of the page's shorter side are not symbols: the smallest
// page side that lets a symbol of d modules be matched.
int minSide(int d, double modulePx) { return static_cast<int>(std::ceil(6 * (d - 7) * modulePx)) + 40; }

// One symbol in the middle of a page big enough for it at any turn.
Page onePage(const std::string& text, int version, Level level, double modulePx, double angle = 0, double keystone = 0,
             PageStyle style = {}) {
  Placement p;
  p.sym = qrtest::encodeText(text, version, level);
  p.modulePx = modulePx;
  p.angleDeg = angle;
  p.keystone = keystone;
  // For a 21-module symbol at 3 pixels this gives 6 * 14 * 3 + 40 = 292. The finder diagonal is
  // about 1.42 * 42 = 59 pixels, which stays below a quarter of the side, 73.
  int side = minSide(p.sym.d, modulePx);
  // The odd fractions keep the centre off whole and half pixels, so module edges do not line up
  // with the pixel grid by luck.
  p.cx = side / 2.0 + 0.37;
  p.cy = side / 2.0 - 0.21;
  // Replaces whatever size the caller put into the style; style is a copy, so the caller's object
  // is unchanged.
  style.width = side;
  style.height = side;
  Page pg;
  pg.w = side;
  pg.h = side;
  pg.gray = qrtest::renderPage(style, {p});
  pg.placed.push_back(p);
  return pg;
}

// Several symbols stacked from top to bottom on one page.
Page stackedPage(const std::vector<std::string>& texts, double modulePx) {
  Page pg;
  double y = 10;
  int width = 0;
  for (const std::string& t : texts) {
    Placement p;
    p.sym = qrtest::encodeText(t, 0, Level::M);
    p.modulePx = modulePx;
    double side = (p.sym.d + 8) * modulePx;
    p.cx = side / 2 + 10;
    p.cy = y + side / 2;
    y += side + 20;
    // The symbol with the most modules decides the width, because the size limit of the search
    // depends on the page's shorter side.
    width = std::max(width, minSide(p.sym.d, modulePx));
    pg.placed.push_back(p);
  }
  pg.w = width;
  // Height is never less than width, so width remains the shorter side even when the stack is low.
  pg.h = std::max(static_cast<int>(y), width);
  PageStyle st;
  st.width = pg.w;
  st.height = pg.h;
  pg.gray = qrtest::renderPage(st, pg.placed);
  return pg;
}

// A point vector holds seven values: x and y of the bottom-left, top-left and top-right finder
// centres, then the threshold of the read. Centres may differ by tol pixels, but the threshold
// must match exactly, which works because these small whole numbers are exact in a float. The size
// check comes first, since the loop indexes without bounds checks.
void expectPoints(const std::vector<float>& pts, const Placement& p, float threshold, double tol,
                  const std::string& what) {
  ASSERT_EQ(pts.size(), 7u) << what;
  auto expect = p.finderCentres();
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(pts[i], expect[i], tol) << what << " coordinate " << i;
  EXPECT_EQ(pts[6], threshold) << what;
}

// The size is part of the test: an empty vector would satisfy all_of, but results must carry seven
// zeros when nothing was found.
bool allZero(const std::vector<float>& v) {
  return v.size() == 7 && std::all_of(v.begin(), v.end(), [](float f) { return f == 0.0f; });
}

}  // namespace

TEST(QrSearch, ReadsRenderedPaperCodes) {
  struct Case {
    const char* name;
    int version;
    Level level;
    double module;
    double angle;
    double keystone;
    PageStyle style;
    int thresholdIdx;
  };
  PageStyle clean;
  PageStyle blurred;
  blurred.blurSigma = 1.0;
  PageStyle noisy;
  noisy.noiseSigma = 25;
  noisy.seed = 7;
  PageStyle grey;  // grey paper, dark ink
  grey.paper = 70;
  grey.ink = 210;
  PageStyle light;  // pale print: black only from threshold 152 on
  // Darkness 110 is brightness 145, which is below 152 but not below the starting threshold 128,
  // so the ink is lost at first.
  light.ink = 110;
  PageStyle dark;  // dark paper: white only up to threshold 104
  // Darkness 150 is brightness 105: still black at 120 and 128, but white at 104.
  dark.paper = 150;
  const std::vector<Case> cases = {
      {"v1 3px upright", 1, Level::M, 3, 0, 0, clean, 0},
      {"v1 3px 45 deg", 1, Level::M, 3, 45, 0, clean, 0},
      {"v1 3px 200 deg", 1, Level::M, 3, 200, 0, clean, 0},
      {"v2 4px 90 deg", 2, Level::H, 4, 90, 0, clean, 0},
      {"v1 5px 180 deg", 1, Level::L, 5, 180, 0, clean, 0},
      {"v3 6px 270 deg", 3, Level::Q, 6, 270, 0, clean, 0},
      {"v4 8px 333 deg", 4, Level::M, 8, 333, 0, clean, 0},
      {"v1 4px 17 deg", 1, Level::M, 4, 17, 0, clean, 0},
      {"v1 6px mild perspective", 1, Level::M, 6, 0, 0.05, clean, 0},
      {"v3 5px perspective and turn", 3, Level::M, 5, 30, 0.08, clean, 0},
      {"v7 4px perspective", 7, Level::M, 4, 10, 0.08, clean, 0},
      {"v2 4px blurred", 2, Level::M, 4, 12, 0, blurred, 0},
      {"v2 5px noisy", 2, Level::M, 5, 120, 0, noisy, 0},
      {"v2 4px grey paper", 2, Level::M, 4, 60, 0, grey, 0},
      {"v2 4px pale print", 2, Level::M, 4, 0, 0, light, 6},
      {"v2 4px dark paper", 2, Level::M, 4, 0, 0, dark, 5},
  };
  for (const Case& c : cases) {
    // The remainder keeps the length within the 19 to 25 digits that makePaperCode takes: version
    // 4 gives 23 digits, version 7 gives 19. The seed differs by version and module size, for
    // example 306 for version 3 at 6 pixels.
    std::string code = qrtest::makePaperCode(19 + c.version % 7, static_cast<uint32_t>(c.version * 100 + c.module));
    Page pg = onePage(code, c.version, c.level, c.module, c.angle, c.keystone, c.style);
    // The encoder treats the version as a minimum, so a text that is too long would silently test
    // a larger symbol.
    ASSERT_EQ(pg.placed[0].sym.version(), c.version) << c.name;
    pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, 1, 2, false);
    // The key is the code without its last digit.
    EXPECT_EQ(r.paperKey, code.substr(0, code.size() - 1)) << c.name;
    EXPECT_EQ(r.thresholdIdx, c.thresholdIdx) << c.name;
    // The tolerance grows with the module size: 2.2 pixels at 3 pixels per module, 4.2 at 8.
    expectPoints(r.paperPoints, pg.placed[0], static_cast<float>(pw::binarizerTH[static_cast<size_t>(c.thresholdIdx)]),
                 0.4 * c.module + 1, c.name);
    EXPECT_TRUE(r.studentNo.empty()) << c.name;
    EXPECT_TRUE(allZero(r.studentPoints)) << c.name;
  }
}

TEST(QrSearch, CodeThatReadsOnlyAtTheLastThreshold) {
  // Paper so dark that it turns white only at threshold 48 (darkness below 207).
  PageStyle st;
  // Darkness 203 is brightness 52, just above threshold 48, while the ink at brightness 0 stays
  // black.
  st.paper = 203;
  st.ink = 255;
  std::string code = qrtest::makePaperCode(22, 48);
  Page pg = onePage(code, 2, Level::M, 4, 0, 0, st);
  pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, 1, 2, false);
  EXPECT_EQ(r.paperKey, code.substr(0, 21));
  EXPECT_EQ(r.thresholdIdx, 18);
  EXPECT_EQ(r.paperPoints[6], 48.0f);
  // Mode 2 finds no student code there and runs through the whole series.
  r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, 2, 2, false);
  EXPECT_EQ(r.studentNo, "");
  // An exhausted series also ends at index 18, so the index alone cannot tell a read at the last
  // threshold from no read; the key or the points decide.
  EXPECT_EQ(r.thresholdIdx, 18);
  EXPECT_TRUE(allZero(r.studentPoints));
}

TEST(QrSearch, PayloadForms) {
  struct Case {
    const char* text;
    bool student;
    std::string value;
    bool paperForm;
    bool paper;
  };
  // The student rows accept text, one space and up to 19 digits, possibly none, or 18 bare digits.
  // The paper rows accept 19 to 25 digits, and a code of that form still fails to parse when a bit
  // sum is odd. The sums count digits with bit 0, 1 and 2 set: in 1112244 followed by zeros, three
  // ones, two twos and two fours give 3, 2, 2, and two sevens alone give 2, 2, 2.
  const Case cases[] = {
      {"张三 0042", true, "0042", false, false},
      {"Li ", true, "", false, false},
      {" 7", true, "7", false, false},
      {"x 1234567890123456789", true, "1234567890123456789", false, false},
      {"x 12345678901234567890", false, "", false, false},
      {"a b c", false, "", false, false},
      {"a 12b", false, "", false, false},
      {"12a4", false, "", false, false},
      {"123456789012345678", true, "123456789012345678", false, false},
      {"1234567890123456789", false, "", true, true},
      {"11122440000000000000", false, "", true, false},  // bit sums 3, 2, 2
      {"1122440000000000000", false, "", true, true},    // 2, 2, 2
      {"7700000000000000000000000", false, "", true, true},
      {"77000000000000000000000000", false, "", false, false},  // 26 digits
      {"112244000000000000 0", true, "0", false, false},
  };
  for (const Case& c : cases) {
    auto s = pw::StudentNoCode::parse(c.text);
    EXPECT_EQ(s.has_value(), c.student) << c.text;
    // EXPECT does not stop the test, so the optional is checked again before it is dereferenced.
    // "Li " parses to an empty value, so success must be read from the optional and not from the
    // string.
    if (s) {
      EXPECT_EQ(s->value, c.value) << c.text;
    }
    EXPECT_EQ(pw::PaperCode::hasForm(c.text), c.paperForm) << c.text;
    auto p = pw::PaperCode::parse(c.text);
    EXPECT_EQ(p.has_value(), c.paper) << c.text;
    if (p) {
      EXPECT_EQ(p->paperKey(), std::string(c.text).substr(0, std::string(c.text).size() - 1));
    }
  }
  std::array<int, 3> sums{};
  // The form test succeeds and fills the sums even though parse rejects this code for its odd
  // first sum.
  ASSERT_TRUE(pw::PaperCode::hasForm("11122440000000000000", &sums));
  EXPECT_EQ(sums, (std::array<int, 3>{3, 2, 2}));
}

TEST(QrSearch, PayloadTestsByMode) {
  struct Case {
    const char* text;
    int mode;
    std::string paperKey;
    std::string studentNo;
    float studentThreshold;  // 0: no student points
    int thresholdIdx;
    bool parityLine;
  };
  // Mode 2 stops at the first student code and ignores paper codes. Mode 1 stops at a valid paper
  // code and merely records student codes on the way, which is why the same text ends at threshold
  // 128 in one mode and 48 in the other.
  const Case cases[] = {
      {"张三 0042", 2, "", "0042", 128, 0, false},
      // Recorded and the search goes on; every later threshold reads it again.
      {"张三 0042", 1, "", "0042", 48, 18, false},
      {"Li ", 2, "", "", 128, 0, false},  // empty value, points set, returns at once
      {"a b c", 2, "", "", 0, 18, false},
      {"12a4", 1, "", "", 0, 18, false},
      {"1122440000000000000", 2, "", "", 0, 18, false},  // a paper code is no student code
      {"1122440000000000000", 1, "112244000000000000", "", 0, 0, false},
      {"11122440000000000000", 1, "", "", 0, 18, true},
      {"77000000000000000000000000", 1, "", "", 0, 18, false},
  };
  for (const Case& c : cases) {
    Page pg = onePage(c.text, 0, Level::M, 4);
    // Capture starts after the page is built and ends right after the search, so the log holds
    // that call's output alone. It must be fetched before the next capture begins.
    testing::internal::CaptureStdout();
    pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, c.mode, 2, false);
    std::string log = testing::internal::GetCapturedStdout();
    std::string what = std::string(c.text) + " mode " + std::to_string(c.mode);
    EXPECT_EQ(r.paperKey, c.paperKey) << what;
    EXPECT_EQ(r.studentNo, c.studentNo) << what;
    EXPECT_EQ(r.thresholdIdx, c.thresholdIdx) << what;
    if (c.studentThreshold > 0) {
      expectPoints(r.studentPoints, pg.placed[0], c.studentThreshold, 2.6, what);
    } else {
      // Zero points mean no student code was accepted; "Li " also leaves studentNo empty but has
      // its points set.
      EXPECT_TRUE(allZero(r.studentPoints)) << what;
    }
    EXPECT_EQ(allZero(r.paperPoints), c.paperKey.empty()) << what;
    if (c.parityLine) {
      // The log line carries the three bit sums. The check asks that it appears, not how often,
      // because the symbol may be read again at later thresholds.
      EXPECT_NE(log.find("奇偶校验异常 3 2 2\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("奇偶校验异常"), std::string::npos) << what << ": " << log;
    }
  }
}

TEST(QrSearch, PaperAndStudentCodesOnOnePage) {
  std::string paper = qrtest::makePaperCode(20, 3);
  std::string key = paper.substr(0, 19);
  // Student code met first: recorded, then the paper code ends the search.
  Page a = stackedPage({"Wang 20240117", paper}, 4);
  pw::QrSearchResult r = pw::QrSearch(a.gray, a.w, a.h, 0, 1, 2, false);
  EXPECT_EQ(r.paperKey, key);
  EXPECT_EQ(r.studentNo, "20240117");
  expectPoints(r.studentPoints, a.placed[0], 128.0f, 2.6, "student first");
  expectPoints(r.paperPoints, a.placed[1], 128.0f, 2.6, "student first");
  // Paper code met first: the search returns before it sees the student code ...
  Page b = stackedPage({paper, "Wang 20240117"}, 4);
  r = pw::QrSearch(b.gray, b.w, b.h, 0, 1, 2, false);
  EXPECT_EQ(r.paperKey, key);
  EXPECT_EQ(r.studentNo, "");
  EXPECT_EQ(r.thresholdIdx, 0);
  // ... and the mode 2 search from there finds it.
  r = pw::QrSearch(b.gray, b.w, b.h, r.thresholdIdx, 2, 2, false);
  EXPECT_EQ(r.studentNo, "20240117");
  EXPECT_EQ(r.paperKey, "");
  // Two student codes in mode 1: the last one accepted stays, the same on every run.
  Page c = stackedPage({"A 111", "B 222", "C x"}, 4);
  for (int run = 0; run < 3; ++run) {
    r = pw::QrSearch(c.gray, c.w, c.h, 0, 1, 2, false);
    EXPECT_EQ(r.studentNo, "222");
    expectPoints(r.studentPoints, c.placed[1], 48.0f, 2.6, "last student code");
  }
}

TEST(QrSearch, UncorrectableSymbolIsSkipped) {
  std::string bad = qrtest::makePaperCode(20, 11), good = qrtest::makePaperCode(20, 12);
  Page pg = stackedPage({bad, good}, 4);
  // Six wrong codewords in the first symbol's only block (ten error-correction codewords).
  Placement& first = pg.placed[0];
  // The damage below relies on version 1: it has a single block of 26 codewords, so indices 0 to
  // 20 all fall into it.
  ASSERT_EQ(first.sym.version(), 1);
  // Ten error-correction codewords can repair at most five wrong ones, so six are too many. XOR
  // with a nonzero value is sure to change each codeword.
  for (int k = 0; k < 6; ++k) qrtest::xorCodeword(first.sym, k * 4, 0x5A);
  PageStyle st;
  st.width = pg.w;
  st.height = pg.h;
  // stackedPage rendered the page before the damage, so it is drawn again; first refers into
  // pg.placed, which therefore already holds the changed symbol.
  pg.gray = qrtest::renderPage(st, pg.placed);
  pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, 1, 2, false);
  EXPECT_EQ(r.paperKey, good.substr(0, 19));
  expectPoints(r.paperPoints, pg.placed[1], 128.0f, 2.6, "second symbol");
}

TEST(QrSearch, StartIndexAndEmptyPages) {
  std::string code = qrtest::makePaperCode(21, 5);
  Page pg = onePage(code, 1, Level::M, 4);
  struct Case {
    int start;
    std::string key;
    int idx;
    float threshold;
  };
  // A negative start is treated as 0. A start past the last index, 18, tries nothing and leaves
  // the index at 0, unlike a search that runs and finds nothing, which ends at 18.
  const Case cases[] = {
      {-3, code.substr(0, 20), 0, 128.0f},
      {1, code.substr(0, 20), 1, 120.0f},
      {18, code.substr(0, 20), 18, 48.0f},
      {19, "", 0, 0.0f},
      {100, "", 0, 0.0f},
  };
  for (const Case& c : cases) {
    pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, c.start, 1, 2, false);
    EXPECT_EQ(r.paperKey, c.key) << c.start;
    EXPECT_EQ(r.thresholdIdx, c.idx) << c.start;
    EXPECT_EQ(r.paperPoints[6], c.threshold) << c.start;
  }
  // An empty matrix with zero sizes is valid input: it runs through the series and is not refused.
  pw::QrSearchResult r = pw::QrSearch({}, 0, 0, 0, 1, 2, false);
  EXPECT_EQ(r.thresholdIdx, 18);
  EXPECT_EQ(r.paperKey, "");
  pw::GrayMatrix blank(300 * 200, 0);
  r = pw::QrSearch(blank, 300, 200, 0, 2, 1, false);
  EXPECT_EQ(r.thresholdIdx, 18);
  EXPECT_TRUE(allZero(r.studentPoints));
}

TEST(QrSearch, BadInputIsRefusedWithALogLine) {
  pw::GrayMatrix small(100, 0);
  struct Case {
    const char* name;
    int w, h, mode, rowStep;
  };
  // Each row is meant to trip one check. 20 x 20 needs 400 bytes but 100 are there; 40000 x 0
  // needs none, so the side limit has to refuse it; the last two rows match the 100 bytes exactly,
  // leaving the row step or the mode as the fault.
  const Case cases[] = {
      {"matrix smaller than the sizes", 20, 20, 1, 2},
      {"side over 32767", 40000, 0, 1, 2},
      {"negative size", -5, 10, 1, 2},
      {"row step 0", 10, 10, 1, 0},
      {"unknown mode", 10, 10, 3, 2},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    pw::QrSearchResult r = pw::QrSearch(small, c.w, c.h, 0, c.mode, c.rowStep, false);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("QrSearch模块处理有异常，异常信息是："), std::string::npos) << c.name;
    EXPECT_EQ(r.paperKey, "") << c.name;
    // Refused input leaves the index at 0, so it differs from a finished search without a find,
    // which reports 18.
    EXPECT_EQ(r.thresholdIdx, 0) << c.name;
    EXPECT_TRUE(allZero(r.paperPoints)) << c.name;
  }
}

TEST(QrSearch, ExhaustiveSearchOfAModelPage) {
  std::string code = qrtest::makePaperCode(24, 77);
  Page pg = onePage(code, 2, Level::H, 3, 0);
  // Row step 1 and the exhaustive flag are used together here, while the other searches that must
  // find a code use step 2 without the flag.
  pw::QrSearchResult r = pw::QrSearch(pg.gray, pg.w, pg.h, 0, 1, 1, true);
  EXPECT_EQ(r.paperKey, code.substr(0, 23));
  EXPECT_EQ(r.thresholdIdx, 0);
  // The first variant that reads carries its half-pixel offsets.
  expectPoints(r.paperPoints, pg.placed[0], 128.0f, 2.0, "exhaustive");
}

TEST(QrScanAll, DistinctTextsInTheOrderFound) {
  std::string paper = qrtest::makePaperCode(20, 21);
  Page pg = stackedPage({"first text", paper, "first text", "third: \t tab"}, 4);
  std::vector<pw::QrScanHit> hits = pw::QrScanAll(pg.gray, pg.w, pg.h, 2, false);
  // Four symbols give three hits, since the repeated text counts once at its first place. The
  // assertion protects the indexing below.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].text, "first text");
  // Paper codes come back whole here, with the last digit that QrSearch drops from its key.
  EXPECT_EQ(hits[1].text, paper);
  EXPECT_EQ(hits[2].text, "third: \t tab");
  EXPECT_EQ(hits[0].thresholdIdx, 0);
  pw::GrayMatrix tooSmall(10, 0);
  // Ten bytes cannot hold a 10 x 10 page. QrScanAll throws on this, where QrSearch logs a line and
  // returns an empty result.
  EXPECT_THROW(pw::QrScanAll(tooSmall, 10, 10, 2, false), std::invalid_argument);
}
