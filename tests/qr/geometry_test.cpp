// Finder search, triple matching, module size, dimension, alignment search, transform and
// sampling on small hand-made bilevel pages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bands.h"
#include "finder.h"
#include "qr_fixtures.h"
#include "qr_search.h"
#include "sampling.h"

using namespace pw::qr;

namespace {

struct Page {
  int w, h;
  std::vector<uint8_t> bits;
  Page(int w_, int h_) : w(w_), h(h_), bits(static_cast<size_t>(w_) * h_, 0) {}
  BilevelPage view() const { return {bits.data(), w, h}; }
  void fill(int x, int y, int ww, int hh, uint8_t v) {
    for (int r = y; r < y + hh; ++r) {
      for (int c = x; c < x + ww; ++c) {
        if (r >= 0 && c >= 0 && r < h && c < w) bits[static_cast<size_t>(r) * w + c] = v;
      }
    }
  }
  // A 7 x 7-module finder pattern with its top-left corner at (x, y).
  void finder(int x, int y, int m) {
    fill(x, y, 7 * m, 7 * m, 1);
    fill(x + m, y + m, 5 * m, 5 * m, 0);
    fill(x + 2 * m, y + 2 * m, 3 * m, 3 * m, 1);
  }
  // A 5 x 5-module alignment pattern centred on module (cx, cy) in pixels.
  void alignment(int x, int y, int m) {
    fill(x, y, 5 * m, 5 * m, 1);
    fill(x + m, y + m, 3 * m, 3 * m, 0);
    fill(x + 2 * m, y + 2 * m, m, m, 1);
  }
  // One column of runs starting at row y0.
  void columnRuns(int col, int y0, std::initializer_list<int> runs) {
    int y = y0;
    uint8_t v = 1;
    for (int r : runs) {
      fill(col, y, 1, r, v);
      y += r;
      v ^= 1;
    }
  }
};

FinderTriple triple(double blx, double bly, double tlx, double tly, double trx, double try_) {
  FinderTriple t;
  t.p = {blx, bly, tlx, tly, trx, try_};
  return t;
}

}  // namespace

TEST(QrFinder, ProportionTest) {
  struct Case {
    int c[5];
    bool pass;
  };
  const Case cases[] = {
      {{1, 1, 3, 1, 1}, true},   {{4, 4, 12, 4, 4}, true}, {{3, 4, 13, 5, 3}, true},  {{1, 1, 2, 1, 1}, false},
      {{4, 4, 12, 4, 8}, false}, {{4, 4, 4, 4, 4}, false}, {{0, 4, 12, 4, 4}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(foundPatternCross(c.c), c.pass) << c.c[0] << c.c[1] << c.c[2] << c.c[3] << c.c[4];
}

TEST(QrFinder, CentreRunLimitInCrossChecks) {
  // Reference total 28 gives m = 4: a middle run of 24 (6m) or more is refused, 23 passes.
  for (int mid : {23, 24}) {
    Page p(60, 80);
    p.columnRuns(10, 10, {4, 4, mid, 4, 4});
    CrossCheck v = crossCheckVertical(10 + 8 + mid / 2, 10, 28, p.view());
    Page q(80, 60);
    int x = 10;
    uint8_t val = 1;
    for (int r : {4, 4, mid, 4, 4}) {
      q.fill(x, 20, r, 1, val);
      x += r;
      val ^= 1;
    }
    CrossCheck hz = crossCheckHorizontal(10 + 8 + mid / 2, 20, 28, q.view());
    if (mid == 23) {
      EXPECT_NEAR(v.centre, 10 + 8 + 11.5, 1e-9);
      EXPECT_EQ(v.total, 39);
      EXPECT_NEAR(hz.centre, 10 + 8 + 11.5, 1e-9);
    } else {
      EXPECT_EQ(v.centre, -1);
      EXPECT_EQ(v.total, 0);
      EXPECT_EQ(hz.centre, -1);
    }
  }
}

TEST(QrFinder, SearchFindsEachPatternOnce) {
  Page p(200, 160);
  p.finder(20, 30, 4);
  p.finder(120, 30, 4);
  p.finder(20, 110, 3);
  for (int step : {1, 2}) {
    std::vector<FinderCentre> c = fpSearchMain(p.view(), step);
    ASSERT_EQ(c.size(), 3u) << "row step " << step;
    // Row order; the first sighting of a pattern is its centre.
    EXPECT_NEAR(c[0].x, 34.0, 1e-9);
    EXPECT_NEAR(c[0].y, 44.0, 1e-9);
    EXPECT_NEAR(c[0].moduleSize, 4.0, 1e-9);
    EXPECT_NEAR(c[1].x, 134.0, 1e-9);
    EXPECT_NEAR(c[2].x, 30.5, 1e-9);
    EXPECT_NEAR(c[2].y, 120.5, 1e-9);
    EXPECT_NEAR(c[2].moduleSize, 3.0, 1e-9);
  }
}

TEST(QrFinder, PatternsAtThePageBorder) {
  struct Case {
    const char* name;
    int x, y;
    size_t found;
  };
  const Case cases[] = {
      {"inside", 8, 8, 1},
      {"outer ring on row 0", 8, 0, 0},
      {"outer ring on column 0", 0, 8, 0},
      {"outer ring on the last column", 100 - 28, 8, 0},
      {"one white column to the right", 100 - 29, 8, 1},
  };
  for (const Case& c : cases) {
    Page p(100, 60);
    p.finder(c.x, c.y, 4);
    EXPECT_EQ(fpSearchMain(p.view(), 1).size(), c.found) << c.name;
  }
  Page empty(0, 0);
  EXPECT_TRUE(fpSearchMain(empty.view(), 1).empty());
}

namespace {

// The finder scan pixel by pixel, as a reference for the scan by runs: eight bands of
// rows, the run state kept from row to row within a band, and the sightings merged in band
// order.
std::vector<FinderCentre> pixelScan(const BilevelPage& page, int rowStep) {
  std::vector<FinderCentre> sightings;
  std::vector<int> b = pw::bandBounds(page.height, 8);
  for (size_t band = 0; band + 1 < b.size(); ++band) {
    int state = 0;
    int c[5];
    for (int row = b[band]; row < b[band + 1]; row += rowStep) {
      c[0] = c[1] = c[2] = c[3] = c[4] = 0;
      for (int x = 0; x < page.width; ++x) {
        if (page.black(x, row)) {
          if (state == 1 || state == 3) ++state;
          ++c[state];
        } else if (state == 1 || state == 3) {
          ++c[state];
        } else if (state == 0 || state == 2) {
          ++state;
          ++c[state];
        } else if (foundPatternCross(c) && handlePossibleCenter(c, x, row, page, sightings)) {
          c[0] = c[1] = c[2] = c[3] = c[4] = 0;
          state = 0;
        } else {
          c[0] = c[2];
          c[1] = c[3];
          c[2] = c[4];
          c[3] = 1;
          c[4] = 0;
          state = 3;
        }
      }
    }
  }
  std::vector<FinderCentre> centres;
  for (const FinderCentre& s : sightings) {
    bool known = false;
    for (const FinderCentre& k : centres) {
      known = known || (std::fabs(k.x - s.x) <= 1.5 * s.moduleSize && std::fabs(k.y - s.y) <= 1.5 * s.moduleSize);
    }
    if (!known) centres.push_back(s);
  }
  return centres;
}

std::string centresText(const std::vector<FinderCentre>& v) {
  std::string t;
  for (const FinderCentre& c : v) {
    t += "(" + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.moduleSize) + ")";
  }
  return t;
}

bool sameCentres(const std::vector<FinderCentre>& a, const std::vector<FinderCentre>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].moduleSize != b[i].moduleSize) return false;
  }
  return true;
}

// The scan of a darkness page under darkTH, with a map made for all thresholds, with its
// own map and on the binarised copy, against the pixel scan. Returns the centres found.
size_t expectScanAsPixelScan(const pw::GrayMatrix& gray, int w, int h, int darkTH, int rowStep, const ScanMap& shared,
                             const std::string& what) {
  const BilevelPage page{gray.data(), w, h, darkTH};
  std::vector<uint8_t> bits(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) bits[i] = gray[i] >= darkTH ? 1 : 0;
  const BilevelPage bilevel{bits.data(), w, h};
  const std::vector<FinderCentre> want = pixelScan(page, rowStep);
  const std::string at = what + " darkTH " + std::to_string(darkTH) + " row step " + std::to_string(rowStep);
  EXPECT_TRUE(sameCentres(fpSearchMain(page, rowStep, &shared), want))
      << at << ": " << centresText(fpSearchMain(page, rowStep, &shared)) << " want " << centresText(want);
  EXPECT_TRUE(sameCentres(fpSearchMain(page, rowStep), want)) << at << " (own map)";
  EXPECT_TRUE(sameCentres(fpSearchMain(bilevel, rowStep), want)) << at << " (binarised)";
  return want.size();
}

}  // namespace

// The scan passes blocks of pixels as runs; finder patterns, blots and gray levels placed
// at random across block borders and the ragged last block of a row must give exactly the
// centres of the pixel scan, under every threshold and row step.
TEST(QrFinder, RunScanMatchesPixelScan) {
  std::mt19937 rng(61);
  auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int widths[] = {7, 31, 32, 33, 64, 95, 129, 200, 257};
  size_t found = 0;
  for (int trial = 0; trial < 36; ++trial) {
    const int w = widths[trial % 9] + (trial / 9 == 3 ? draw(0, 40) : 0);
    const int h = draw(9, 140);
    pw::GrayMatrix g(static_cast<size_t>(w) * h);
    auto fill = [&](int x, int y, int ww, int hh, int v) {
      for (int r = std::max(y, 0); r < std::min(y + hh, h); ++r) {
        for (int c = std::max(x, 0); c < std::min(x + ww, w); ++c)
          g[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>(v);
      }
    };
    const int paper = draw(0, 70);
    fill(0, 0, w, h, paper);
    auto finder = [&](int x, int y, int m, int ink) {
      fill(x, y, 7 * m, 7 * m, ink);
      fill(x + m, y + m, 5 * m, 5 * m, paper);
      fill(x + 2 * m, y + 2 * m, 3 * m, 3 * m, std::min(255, ink + draw(-40, 40)));
    };
    for (int k = draw(1, 6); k > 0; --k) {
      // A finder pattern of module m at a random place, partly off the page at times,
      // its rings in darkness levels that some thresholds split; at times a second one
      // on the same rows, as in a symbol's top row, found right after the first.
      const int m = draw(1, 6), x = draw(-7 * m / 2, w - 7 * m / 2), y = draw(-7 * m / 2, h - 7 * m / 2);
      const int ink = draw(90, 255);
      finder(x, y, m, ink);
      if (draw(0, 1) == 1) finder(x + 7 * m + draw(1, 4 * m), y + draw(-1, 1), m, ink);
    }
    for (int k = draw(0, 8); k > 0; --k) fill(draw(0, w), draw(0, h), draw(1, 12), draw(1, 12), draw(0, 255));
    for (int k = draw(0, w * h / 50); k > 0; --k)
      g[static_cast<size_t>(draw(0, w * h - 1))] = static_cast<uint8_t>(draw(0, 255));
    for (int rowStep : {1, 2, 3}) {
      const ScanMap shared(BilevelPage{g.data(), w, h, 255}, rowStep);
      for (int th : pw::binarizerTH) {
        found += expectScanAsPixelScan(g, w, h, 255 - th, rowStep, shared, "trial " + std::to_string(trial));
      }
    }
  }
  EXPECT_GT(found, 500u);  // the pages hold patterns the scan has to find

  // Two patterns on the same rows at every gap and block offset: after confirming the
  // first, the scan must go on into the second from the white run between them.
  size_t pairs = 0;
  for (int m = 1; m <= 4; ++m) {
    for (int gap = 1; gap <= 4 * m + 4; ++gap) {
      for (int x0 : {1, 9, 20, 27}) {
        const int w = x0 + 14 * m + gap + 9, h = 7 * m + 6;
        pw::GrayMatrix g(static_cast<size_t>(w) * h, 10);
        auto fill = [&](int x, int y, int ww, int hh, uint8_t v) {
          for (int r = y; r < y + hh; ++r) std::fill_n(g.begin() + static_cast<long>(r) * w + x, ww, v);
        };
        for (int x : {x0, x0 + 7 * m + gap}) {
          fill(x, 3, 7 * m, 7 * m, 200);
          fill(x + m, 3 + m, 5 * m, 5 * m, 10);
          fill(x + 2 * m, 3 + 2 * m, 3 * m, 3 * m, 200);
        }
        const ScanMap shared(BilevelPage{g.data(), w, h, 255}, 1);
        pairs += expectScanAsPixelScan(
            g, w, h, 128, 1, shared,
            "pair m " + std::to_string(m) + " gap " + std::to_string(gap) + " at " + std::to_string(x0));
      }
    }
  }
  EXPECT_GT(pairs, 300u);

  // A rendered page: a symbol among printed clutter, blurred and noisy.
  qrtest::Placement p;
  p.sym = qrtest::encodeText(qrtest::makePaperCode(21, 7), 0, qrtest::Level::M);
  p.modulePx = 3.3;
  p.angleDeg = 8;
  p.cx = 150;
  p.cy = 120;
  qrtest::PageStyle st;
  st.width = 419;
  st.height = 301;
  st.textClutter = true;
  st.blurSigma = 0.7;
  st.noiseSigma = 8;
  st.paper = 20;
  st.ink = 220;
  pw::GrayMatrix page = qrtest::renderPage(st, {p});
  size_t rendered = 0;
  const ScanMap shared(BilevelPage{page.data(), st.width, st.height, 255}, 2);
  for (int th : pw::binarizerTH)
    rendered += expectScanAsPixelScan(page, st.width, st.height, 255 - th, 2, shared, "rendered");
  EXPECT_GE(rendered, 3u * pw::binarizerTH.size() / 2);
}

TEST(QrFinder, TripleMatching) {
  auto centres = [](std::initializer_list<std::array<double, 3>> l) {
    std::vector<FinderCentre> v;
    for (auto& a : l) v.push_back({a[0], a[1], a[2]});
    return v;
  };
  // Upright symbol listed in any order gives (bottom-left, top-left, top-right).
  auto t = fpMatch(centres({{200, 100, 4}, {100, 200, 4}, {100, 100, 4}}), 1000, 1000, false);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].p, (std::array<double, 6>{100, 200, 100, 100, 200, 100}));
  // The same symbol turned a quarter clockwise: top-left is now at the top right.
  t = fpMatch(centres({{900, 100, 4}, {800, 100, 4}, {900, 200, 4}}), 1000, 1000, false);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].p, (std::array<double, 6>{800, 100, 900, 100, 900, 200}));

  struct Case {
    const char* name;
    std::vector<FinderCentre> c;
    int w, h;
    size_t triples;
  };
  const std::vector<Case> cases = {
      {"longest side 1.2 times the mean", centres({{10, 10, 4}, {130, 10, 4}, {70, 90, 4}}), 1000, 1000, 0},
      {"ratio 1.38 well inside", centres({{10, 10, 4}, {130, 10, 4}, {70, 73, 4}}), 1000, 1000, 1},
      {"longest side exactly q", centres({{10, 10, 4}, {130, 10, 4}, {70, 73, 4}}), 480, 480, 0},
      {"longest side just below q", centres({{10, 10, 4}, {130, 10, 4}, {70, 73, 4}}), 484, 484, 1},
      {"3-4-5 triangle", centres({{10, 10, 4}, {40, 10, 4}, {10, 50, 4}}), 1000, 1000, 0},
      {"module sizes too different", centres({{200, 100, 4}, {100, 200, 6.1}, {100, 100, 4}}), 1000, 1000, 0},
      {"page under 4 pixels", centres({{2, 1, 1}, {1, 2, 1}, {1, 1, 1}}), 3, 1000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fpMatch(c.c, c.w, c.h, false).size(), c.triples) << c.name;

  // Exhaustive: 125 variants, the unshifted triple in place 63.
  t = fpMatch(centres({{200, 100, 4}, {100, 200, 4}, {100, 100, 4}}), 1000, 1000, true);
  ASSERT_EQ(t.size(), 125u);
  EXPECT_EQ(t[62].p, (std::array<double, 6>{100, 200, 100, 100, 200, 100}));
  EXPECT_EQ(t[0].p, (std::array<double, 6>{99.5, 200, 99.5, 100, 199.5, 100}));
  EXPECT_EQ(t[1].p, (std::array<double, 6>{99.5, 200, 99.5, 100, 200, 99.5}));
  EXPECT_EQ(t[124].p, (std::array<double, 6>{100.5, 200, 100.5, 100, 200.5, 100}));
}

TEST(QrSampling, Dimension) {
  struct Case {
    double dist;
    int d;
  };
  // a = dist + 7.5 with unit modules.
  const Case cases[] = {{17.0, 25}, {15.9, 21}, {16.1, 25}, {13.5, 21}, {14.4, 21}, {16.5, 25}, {18.6, 25}};
  for (const Case& c : cases) {
    EXPECT_EQ(computeDimension({0, 0}, {c.dist, 0}, {0, c.dist}, 1.0), c.d) << c.dist;
  }
  EXPECT_EQ(computeDimension({0, 0}, {10, 0}, {0, 10}, 0.0), -1);
  EXPECT_EQ(computeDimension({0, 0}, {NAN, 0}, {0, 10}, 1.0), -1);
}

TEST(QrSampling, TransformMapsTheCorners) {
  Point tl{12.5, 20.25}, tr{118.0, 25.5}, bl{8.0, 131.75}, al{105.5, 117.0};
  int d = 29;
  PerspectiveTransform t = createTransform(tl, tr, bl, &al, d);
  auto near = [](Point a, Point b) { return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9; };
  EXPECT_TRUE(near(t.map(3.5, 3.5), tl));
  EXPECT_TRUE(near(t.map(d - 3.5, 3.5), tr));
  EXPECT_TRUE(near(t.map(3.5, d - 3.5), bl));
  EXPECT_TRUE(near(t.map(d - 6.5, d - 6.5), al));
  // Without an alignment point the fourth corner completes the parallelogram.
  PerspectiveTransform u = createTransform(tl, tr, bl, nullptr, d);
  EXPECT_TRUE(near(u.map(d - 3.5, d - 3.5), Point{tr.x - tl.x + bl.x, tr.y - tl.y + bl.y}));
  EXPECT_TRUE(near(u.map(3.5, 3.5), tl));
}

TEST(QrSampling, GridMustStayInsideThePage) {
  // x = 2s + ox, y = 2t + 5 for s, t = j + 0.5, j = 0..20: x runs from 1 + ox to 41 + ox.
  struct Case {
    const char* name;
    int width;
    double ox;
    int status;
  };
  const Case cases[] = {
      {"inside", 44, 0, 0},
      {"last column at width - 2", 43, 0, -1},
      {"first column on column 0", 44, -1, -1},
  };
  for (const Case& c : cases) {
    Page p(c.width, 60);
    p.fill(0, 0, c.width, 60, 1);
    PerspectiveTransform t{{2, 0, c.ox, 0, 2, 5, 0, 0, 1}};
    std::vector<uint8_t> bits;
    EXPECT_EQ(sampleGrid(p.view(), 21, t, bits), c.status) << c.name;
    if (c.status == 0) {
      ASSERT_EQ(bits.size(), 21u * 21u);
      EXPECT_EQ(bits[0], 1);
    }
  }
  Page p(100, 100);
  std::vector<uint8_t> bits;
  EXPECT_EQ(sampleGrid(p.view(), 21, PerspectiveTransform{}, bits), -1);  // all zero: 0/0
  PerspectiveTransform inf{{1, 0, 50, 0, 1, 50, 0, 0, 0}};
  EXPECT_EQ(sampleGrid(p.view(), 21, inf, bits), -1);
}

TEST(QrSampling, SamplesModules) {
  // A 21 x 21 checkerboard of 4-pixel modules at (10, 10) read back through the transform.
  Page p(120, 120);
  for (int r = 0; r < 21; ++r) {
    for (int c = 0; c < 21; ++c) p.fill(10 + 4 * c, 10 + 4 * r, 4, 4, static_cast<uint8_t>((r * 3 + c * c) % 2));
  }
  PerspectiveTransform t = createTransform({24, 24}, {80, 24}, {24, 80}, nullptr, 21);
  std::vector<uint8_t> bits;
  ASSERT_EQ(sampleGrid(p.view(), 21, t, bits), 0);
  for (int r = 0; r < 21; ++r) {
    for (int c = 0; c < 21; ++c) EXPECT_EQ(bits[static_cast<size_t>(r) * 21 + c], (r * 3 + c * c) % 2) << r << "," << c;
  }
}

TEST(QrSampling, ModuleSizeAndRejections) {
  Page p(200, 200);
  p.finder(20, 20, 4);
  p.finder(120, 20, 4);
  p.finder(20, 120, 4);
  EXPECT_NEAR(calculateModuleSize({34, 34}, {134, 34}, {34, 134}, p.view()), 4.0, 0.3);
  // A blank page has no runs to measure.
  Page blank(200, 200);
  EXPECT_LT(calculateModuleSize({34, 34}, {134, 34}, {34, 134}, blank.view()), 0);
  EXPECT_EQ(processFPInfo(triple(34, 134, 34, 34, 134, 34), blank.view()).status, -1);
  // A one-pixel checkerboard measures under one pixel per module.
  Page stripes(60, 60);
  for (int y = 0; y < 60; ++y) {
    for (int x = (y & 1); x < 60; x += 2) stripes.fill(x, y, 1, 1, 1);
  }
  double m = calculateModuleSize({20, 20}, {30, 20}, {20, 30}, stripes.view());
  EXPECT_LT(m, 1.0);
  EXPECT_EQ(processFPInfo(triple(20, 30, 20, 20, 30, 20), stripes.view()).status, -1);
}

TEST(QrSampling, AlignmentSearch) {
  Page p(200, 200);
  p.alignment(90, 100, 4);  // centre at (100, 110)
  std::vector<AlignmentCandidate> found;
  ASSERT_EQ(findAlignmentInRegion(97, 106, 4.0, 4, p.view(), found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].x, 100.0, 1.0);
  EXPECT_NEAR(found[0].y, 110.0, 1.0);
  // A ring beside the centre passes the proportion test but is no pattern; the white run
  // after it still leads into the true centre. A 3-module bar starts the row's runs.
  Page lookAlike(200, 200);
  lookAlike.alignment(90, 100, 4);
  lookAlike.fill(74, 100, 12, 20, 1);
  for (double f : {4.0, 8.0}) {
    ASSERT_EQ(findAlignmentInRegion(97, 106, 4.0, f, lookAlike.view(), found), 1);
    ASSERT_EQ(found.size(), 1u) << f;
    EXPECT_NEAR(found[0].x, 100.0, 1.0);
    EXPECT_NEAR(found[0].y, 110.0, 1.0);
  }
  // A region narrower than three modules counts as not searched.
  Page narrow(10, 200);
  EXPECT_EQ(findAlignmentInRegion(5, 100, 4.0, 4, narrow.view(), found), -1);
  EXPECT_TRUE(found.empty());
  // Searched, nothing there.
  Page blank(200, 200);
  EXPECT_EQ(findAlignmentInRegion(97, 106, 4.0, 4, blank.view(), found), 1);
  EXPECT_TRUE(found.empty());
}
