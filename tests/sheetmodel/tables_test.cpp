// Model tables: the turn table, the sampling rule, the table store, and the builder fed with
// page records made here (key counts of every family, exact contents at sample keys, the
// big-paper rule, failures that must end the build).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "geometry.h"
#include "log.h"
#include "model_fixtures.h"
#include "model_gen.h"
#include "qr_search.h"

namespace pw {
namespace {

// ---- Turn table ----

TEST(ModelAngles, TableOrder) {
  const std::vector<int16_t> a401 = makeAngles(401);
  ASSERT_EQ(a401.size(), 401u);
  EXPECT_EQ(a401[0], 0);
  EXPECT_EQ(a401[1], 1);
  EXPECT_EQ(a401[2], -1);
  EXPECT_EQ(a401[399], 200);
  EXPECT_EQ(a401[400], -200);
  const std::vector<int16_t> a41 = makeAngles(41);
  EXPECT_EQ(std::vector<int16_t>(a41.end() - 4, a41.end()), (std::vector<int16_t>{19, -19, 20, -20}));
  // An even length leaves its last entry 0.
  EXPECT_EQ(makeAngles(6), (std::vector<int16_t>{0, 1, -1, 2, -2, 0}));
  // The stored set of turn index a went through -angles[a]/10 degrees.
  EXPECT_FLOAT_EQ(setTurnDegrees(a401, 3), -0.2f);
  EXPECT_FLOAT_EQ(setTurnDegrees(a401, 4), 0.2f);
}

// ---- Sampling ----

TEST(ModelSampling, LimitsAndDivisors) {
  // Below the limit every point is kept in order.
  std::vector<uint32_t> s = samplingIndices(499, 500, 498);
  ASSERT_EQ(s.size(), 499u);
  for (uint32_t i = 0; i < 499; ++i) EXPECT_EQ(s[i], i);

  // 500 points, divisor 499: point 0 and point 497 twice, 498 and 499 never.
  s = samplingIndices(500, 500, 499);
  ASSERT_EQ(s.size(), 500u);
  std::map<uint32_t, int> times;
  for (uint32_t i : s) ++times[i];
  EXPECT_EQ(times[0], 2);
  EXPECT_EQ(times[497], 2);
  EXPECT_EQ(times.count(498), 0u);
  EXPECT_EQ(times.count(499), 0u);
  for (const auto& [i, n] : times) {
    if (i != 0 && i != 497) {
      EXPECT_EQ(n, 1) << i;
    }
  }

  // 1000 points: 0, 1, 3, 5, 7, ... ending 991, 993, 994, 996 (32-bit accumulation).
  s = samplingIndices(1000, 500, 999);
  ASSERT_EQ(s.size(), 500u);
  EXPECT_EQ(std::vector<uint32_t>(s.begin(), s.begin() + 5), (std::vector<uint32_t>{0, 1, 3, 5, 7}));
  EXPECT_EQ(std::vector<uint32_t>(s.end() - 4, s.end()), (std::vector<uint32_t>{991, 993, 994, 996}));

  // The exact set: 65535 points keep every point in order, more are cut to 65535.
  s = samplingIndices(65535, 65535, 65535);
  ASSERT_EQ(s.size(), 65535u);
  EXPECT_EQ(s.back(), 65534u);
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  for (size_t n : {65536u, 70000u, 300000u}) {
    s = samplingIndices(n, 65535, static_cast<int64_t>(n));
    EXPECT_EQ(s.size(), 65535u) << n;
    EXPECT_LT(s.back(), n);
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
  EXPECT_TRUE(samplingIndices(0, 500, -1).empty());
}

// ---- Table store ----

TEST(ModelFeatureTable, FindsSetsByKeyInAnyFilingOrder) {
  FeatureTable t;
  const uint32_t b = t.addBlock(6);
  for (int i = 0; i < 6; ++i) {
    t.blockX(b)[i] = static_cast<uint16_t>(10 + i);
    t.blockY(b)[i] = static_cast<uint16_t>(20 + i);
  }
  t.add({3, -5, 2}, b, 0, 2, {0, 11, 0, 12});
  t.add({0, 105, 0}, b, 2, 3, {0, 1, 0, 2});
  t.add({3, -10, 0}, b, 5, 1, {0, 7, 0, 8});
  t.seal();
  EXPECT_EQ(t.sets(), 3u);
  EXPECT_EQ(t.points(), 6u);
  auto s = t.find(3, -5, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->xList(), (std::vector<uint16_t>{10, 11}));
  EXPECT_EQ(s->yList(), (std::vector<uint16_t>{20, 21}));
  EXPECT_EQ(s->range, (std::array<uint16_t, 4>{0, 11, 0, 12}));
  EXPECT_EQ(t.find(0, 105)->xList(), (std::vector<uint16_t>{12, 13, 14}));
  EXPECT_FALSE(t.find(3, -5, 1));
  EXPECT_FALSE(t.find(4));
  EXPECT_TRUE(t.containsFirst(3));
  EXPECT_FALSE(t.containsFirst(1));
  EXPECT_EQ(t.keys().front(), (SetKey{0, 105, 0}));
  EXPECT_THROW(t.add({9, 9, 9}, b, 5, 2, {}), std::out_of_range);
}

// ---- The builder on records made here ----

constexpr const char* kKey = "12345678901234567890";

struct Built {
  int status = -1;
  std::unique_ptr<HwModelInfo> model = std::make_unique<HwModelInfo>();
  std::string log;
};

modelGenChanInfo record(int page, const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys) {
  modelGenChanInfo r;
  r.xVector = xs;
  r.yVector = ys;
  r.coreRange = {0, 0, 0, 0};
  if (!xs.empty()) {
    r.coreRange = {*std::min_element(xs.begin(), xs.end()), *std::max_element(xs.begin(), xs.end()),
                   *std::min_element(ys.begin(), ys.end()), *std::max_element(ys.begin(), ys.end())};
  }
  r.sta = 0;
  r.idx = page;
  return r;
}

// Points of a few boxes and lines, in row order as the selection makes them.
void scatter(int w, int h, uint32_t seed, std::vector<uint16_t>& xs, std::vector<uint16_t>& ys, int every = 7) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t v = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^ seed;
      if ((v % static_cast<uint32_t>(every)) == 0 || y == 0 || y == h - 1 || x == 0 || x == w - 1) {
        xs.push_back(static_cast<uint16_t>(x + 3));
        ys.push_back(static_cast<uint16_t>(y + 5));
      }
    }
  }
}

Built build(std::vector<modelGenChanInfo> recs, int64_t pageNum, int64_t recogMode, int64_t mgAnglesLen = 401) {
  Built out;
  HwAxisInfo layout;
  layout.pageNum = pageNum;
  HwSaveInfo save;
  save.ModelDataPath = "/nonexistent/";
  SystemParaInfo para;
  SystemConstantInfo settings;
  settings.mgAnglesLen = mgAnglesLen;
  out.model->angles = makeAngles(mgAnglesLen);
  BoundedQueue<modelGenChanInfo> pages(4);
  BoundedQueue<int> done(1);
  testing::internal::CaptureStdout();
  std::thread feeder([&] {
    for (auto& r : recs) pages.put(std::move(r));
  });
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  modelGen(pages, done, save, *out.model, layout, kKey, mgAnglesLen, 64, recogMode, para, settings, multiCaseNum.get());
  feeder.join();
  out.log = testing::internal::GetCapturedStdout();
  std::optional<int> s = done.tryTake();
  out.status = s ? *s : -99;
  return out;
}

std::set<int> firstKeys(const FeatureTable& t, size_t pos) {
  std::set<int> k;
  for (const SetKey& key : t.keys()) k.insert(key[pos]);
  return k;
}

std::set<int> steps(int lo, int hi) {
  std::set<int> s;
  for (int v = lo; v <= hi; v += 5) s.insert(v);
  return s;
}

TEST(ModelTables, KeyCountsOfEveryFamily) {
  std::vector<uint16_t> x0, y0, x1, y1;
  scatter(60, 50, 1, x0, y0);
  scatter(40, 30, 2, x1, y1);
  // Page 1 arrives first: the tables are keyed by the record's page, not by arrival.
  Built b = build({record(1, x1, y1), record(0, x0, y0)}, 2, 0);
  // No code page picture: the paper code is missing, the tables are built all the same.
  EXPECT_EQ(b.status, -1);
  EXPECT_NE(b.log.find("模型文件的二维码识别异常"), std::string::npos);
  const HwModelInfo& m = *b.model;

  EXPECT_EQ(m.Model_Coarse_FP.sets(), 45u * 45 * 41);
  EXPECT_EQ(firstKeys(m.Model_Coarse_FP, 0), steps(-110, 110));
  EXPECT_EQ(firstKeys(m.Model_Coarse_FP, 1), steps(-110, 110));
  EXPECT_EQ(firstKeys(m.Model_Coarse_FP, 2).size(), 41u);
  EXPECT_EQ(m.fpPointsDB_FP.size(), 45u);
  EXPECT_EQ(m.fpPointsDB_FP.at(-110).size(), 45u);
  EXPECT_EQ(m.model_startPoint_FP.at(110).size(), 45u);
  EXPECT_EQ(m.fpPointsDB.size(), 43u);

  EXPECT_EQ(m.Model_Coarse.sets(), (43u + 23u) * 401u);
  std::set<int> o0, o1;
  for (const SetKey& k : m.Model_Coarse.keys()) (k[0] == 0 ? o0 : o1).insert(k[1]);
  EXPECT_EQ(o0, steps(-105, 105));
  EXPECT_EQ(o1, steps(-55, 55));
  EXPECT_EQ(m.model_startPoint.at(0).size(), 43u);
  EXPECT_EQ(m.model_startPoint.at(1).size(), 23u);

  EXPECT_EQ(m.Model_Exact.sets(), 2u * 21);
  EXPECT_TRUE(m.Model_Exact.find(1, 20));
  EXPECT_FALSE(m.Model_Exact.find(1, 21));
  EXPECT_EQ(m.Model_All.sets(), 2u);
  EXPECT_EQ(m.BigPaper.sets(), 0u);
  EXPECT_TRUE(m.BigPaper_oldrange.empty());
  // Every coarse set holds the sampled points: 500 of page 0's, all of page 1's.
  EXPECT_EQ(m.Model_Coarse.find(0, 0, 0)->size, 500u);
  EXPECT_EQ(m.Model_Coarse.find(1, 0, 0)->size, x1.size());
  EXPECT_EQ(m.Model_Exact.find(0, 0)->size, x0.size());
}

TEST(ModelTables, PapersMadeElsewhereHaveNoCodePageTables) {
  std::vector<uint16_t> x0, y0;
  scatter(30, 20, 3, x0, y0);
  Built b = build({record(0, x0, y0)}, 1, 1);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.model->Model_Coarse_FP.sets(), 0u);
  EXPECT_TRUE(b.model->fpPointsDB_FP.empty());
  EXPECT_TRUE(b.model->fpPointsDB.empty());
  EXPECT_EQ(b.log.find("模板二维码搜索耗时"), std::string::npos);
  EXPECT_EQ(b.model->model_startPoint.at(0).size(), 43u);
  EXPECT_TRUE(b.model->Model_Coarse.find(0, -105, 400));
  EXPECT_TRUE(b.model->Model_Coarse.find(0, 105, 0));
}

// The sets at sample keys, made again here from the rules: scale, round, subtract the start
// point, turn with rotateImage by -angles[a]/10, range [0, trunc(W'+1), 0, trunc(H'+1)].
struct Expected {
  std::vector<uint16_t> x, y;
  std::array<uint16_t, 4> range{};
};

Expected turned(const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys, float W, float H, float deg) {
  std::vector<int16_t> ox, oy;
  PageSize t;
  EXPECT_EQ(rotateImage(deg, W, H, xs, ys, ox, oy, t), 0);
  Expected e;
  e.x.assign(ox.begin(), ox.end());
  e.y.assign(oy.begin(), oy.end());
  e.range = {0, static_cast<uint16_t>(static_cast<int>(t.W + 1.0f)), 0,
             static_cast<uint16_t>(static_cast<int>(t.H + 1.0f))};
  return e;
}

void expectSet(const std::optional<FeatureSet>& got, const Expected& want, const char* what) {
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->xList(), want.x) << what;
  EXPECT_EQ(got->yList(), want.y) << what;
  EXPECT_EQ(got->range, want.range) << what;
}

TEST(ModelTables, SetsFollowTheScaleAndTurnRules) {
  // A code page with a real paper code, so that the finder tables carry its centres.
  const std::string code = modeltest::paperCodeFor(5);
  modeltest::Page page = modeltest::pageWithCode(200, 180, 40, 30, 2, code);
  page.box(20, 150, 170, 152);
  SystemConstantInfo none;
  FeaturePoints fp = blackPointDecision(0, page.d, page.w, page.h, 64, none);
  modelGenChanInfo r0 = record(0, fp.xVector, fp.yVector);
  r0.coreRange = fp.coreRange;
  r0.sMatrixData.SrcGrayMatrix = page.d;
  r0.sMatrixData.Width = page.w;
  r0.sMatrixData.Height = page.h;
  std::vector<uint16_t> x1, y1;
  scatter(70, 90, 9, x1, y1, 3);
  Built b = build({r0, record(1, x1, y1)}, 2, 2);
  ASSERT_EQ(b.status, 0) << b.log;
  const HwModelInfo& m = *b.model;

  const QrSearchResult qr = QrSearch(page.d, page.w, page.h, 0, 1, 1, true);
  ASSERT_EQ(qr.paperKey + code.back(), code);
  const std::vector<int16_t>& angles = m.angles;
  const std::vector<uint16_t>& X = fp.xVector;
  const std::vector<uint16_t>& Y = fp.yVector;
  const int64_t xMin = fp.coreRange[0], xMax = fp.coreRange[1], yMin = fp.coreRange[2], yMax = fp.coreRange[3];
  std::vector<uint16_t> cx, cy;
  for (uint32_t i : samplingIndices(X.size(), 500, static_cast<int64_t>(X.size()) - 1)) {
    cx.push_back(X[i]);
    cy.push_back(Y[i]);
  }
  ASSERT_EQ(cx.size(), 500u);

  // FP set (s, t, a) = (-110, 35, 17).
  {
    const int s = -110, t = 35, a = 17;
    const float xs = (1000 + t) / 1000.0f * ((1000 + s) / 1000.0f), ys = (1000 + s) / 1000.0f;
    const int xS = static_cast<int>(0.5f + xMin * xs), yS = static_cast<int>(0.5f + yMin * ys);
    std::vector<uint16_t> px, py;
    for (size_t i = 0; i < cx.size(); ++i) {
      px.push_back(static_cast<uint16_t>(static_cast<int>(0.5f + cx[i] * xs) - xS));
      py.push_back(static_cast<uint16_t>(static_cast<int>(0.5f + cy[i] * ys) - yS));
    }
    const float W = static_cast<float>(static_cast<int>(0.5f + xMax * xs) - xS + 1);
    const float H = static_cast<float>(static_cast<int>(0.5f + yMax * ys) - yS + 1);
    expectSet(m.Model_Coarse_FP.find(s, t, a), turned(px, py, W, H, -angles[a] / 10.0f), "FP set");
    EXPECT_EQ(m.model_startPoint_FP.at(s).at(t), (StartPoint{static_cast<uint16_t>(xS), static_cast<uint16_t>(yS)}));
    const FinderCentres& f = m.fpPointsDB_FP.at(s).at(t);
    EXPECT_FLOAT_EQ(f[0], qr.paperPoints[0] * xs - xS);
    EXPECT_FLOAT_EQ(f[5], qr.paperPoints[5] * ys - yS);
  }
  // Coarse set of page 0 at o = 45, turn index 400 (-20 degrees stored as +20).
  {
    const int o = 45, a = 400;
    const float sc = (1000 + o) / 1000.0f;
    const int xS = static_cast<int>(0.5f + xMin * sc);
    std::vector<uint16_t> px, py;
    for (size_t i = 0; i < cx.size(); ++i) {
      px.push_back(static_cast<uint16_t>(static_cast<int>(0.5f + cx[i] * sc) - xS));
      py.push_back(static_cast<uint16_t>(cy[i] - yMin));
    }
    const float W = static_cast<float>(static_cast<int>(0.5f + xMax * sc) - xS + 1);
    const float H = static_cast<float>(yMax - yMin + 1);
    expectSet(m.Model_Coarse.find(0, o, a), turned(px, py, W, H, 20.0f), "coarse set");
    EXPECT_EQ(m.model_startPoint.at(0).at(o), (StartPoint{static_cast<uint16_t>(xS), static_cast<uint16_t>(yMin)}));
    EXPECT_FLOAT_EQ(m.fpPointsDB.at(o)[2], qr.paperPoints[2] * sc - xS);
    EXPECT_FLOAT_EQ(m.fpPointsDB.at(o)[3], qr.paperPoints[3] - yMin);
  }
  // Exact and all-points sets of page 1: every point, relative to the core range.
  {
    std::vector<uint16_t> ex, ey;
    for (size_t i = 0; i < x1.size(); ++i) {
      ex.push_back(static_cast<uint16_t>(x1[i] - 3));
      ey.push_back(static_cast<uint16_t>(y1[i] - 5));
    }
    expectSet(m.Model_Exact.find(1, 20), turned(ex, ey, 70, 90, 1.0f), "exact set");
    const Expected flat = turned(ex, ey, 70, 90, 0.0f);
    expectSet(m.Model_Exact.find(1, 0), flat, "exact set, no turn");
    expectSet(m.Model_All.find(1), flat, "all-points set");
  }
}

TEST(ModelTables, BigPaperRuleAndHalfSets) {
  // Core ranges spanning xMax - xMin = 1000 and 1001 columns.
  auto wide = [](int span, std::vector<uint16_t>& xs, std::vector<uint16_t>& ys) {
    for (int x = 0; x <= span; x += 7) {
      xs.push_back(static_cast<uint16_t>(20 + x));
      ys.push_back(static_cast<uint16_t>(40 + (x % 13)));
    }
    xs.push_back(static_cast<uint16_t>(20 + span));
    ys.push_back(60);
  };
  EXPECT_FALSE(isBigPage(2, 20, 1020, 0));
  EXPECT_TRUE(isBigPage(2, 20, 1021, 0));
  EXPECT_FALSE(isBigPage(3, 20, 5000, 0));
  EXPECT_FALSE(isBigPage(1, 20, 5000, 1));

  std::vector<uint16_t> sx, sy, x1000, y1000, x1001, y1001;
  scatter(20, 20, 4, sx, sy);
  wide(1000, x1000, y1000);
  wide(1001, x1001, y1001);
  Built narrow = build({record(0, sx, sy), record(1, x1000, y1000)}, 2, 1);
  EXPECT_EQ(narrow.status, 0);
  EXPECT_EQ(narrow.model->BigPaper.sets(), 0u);
  EXPECT_EQ(narrow.log.find("大试卷模式"), std::string::npos);

  Built big = build({record(0, sx, sy), record(1, x1001, y1001)}, 2, 2);
  EXPECT_NE(big.log.find("大试卷模式"), std::string::npos);
  const HwModelInfo& m = *big.model;
  EXPECT_FALSE(m.BigPaper.containsFirst(0));
  EXPECT_TRUE(m.BigPaper.containsFirst(1));
  EXPECT_EQ(m.BigPaper.sets(), 2u * 41);
  EXPECT_EQ(m.BigPaper_oldrange.at(1).at(0).size(), 41u);
  // Dividing column: xMin + (xMax - xMin + 1)/2 = 20 + 501 = 521; x > 521 is the right half.
  std::vector<uint16_t> lx, ly, rx, ry;
  for (size_t i = 0; i < x1001.size(); ++i) {
    const bool right = x1001[i] > 521;
    (right ? rx : lx).push_back(x1001[i]);
    (right ? ry : ly).push_back(y1001[i]);
  }
  const uint16_t rMinX = *std::min_element(rx.begin(), rx.end()), rMinY = *std::min_element(ry.begin(), ry.end());
  EXPECT_EQ(m.BigPaper_startPoint.at(1).at(0), (StartPoint{20, 40}));
  EXPECT_EQ(m.BigPaper_startPoint.at(1).at(1), (StartPoint{rMinX, rMinY}));
  std::vector<uint16_t> relX, relY;
  for (size_t i = 0; i < rx.size(); ++i) {
    relX.push_back(static_cast<uint16_t>(rx[i] - rMinX));
    relY.push_back(static_cast<uint16_t>(ry[i] - rMinY));
  }
  const float W = static_cast<float>(*std::max_element(rx.begin(), rx.end()) - rMinX + 1);
  const float H = static_cast<float>(*std::max_element(ry.begin(), ry.end()) - rMinY + 1);
  expectSet(m.BigPaper.find(1, 1, 0), turned(relX, relY, W, H, 0.0f), "right half");
  expectSet(m.BigPaper.find(1, 1, 40), turned(relX, relY, W, H, 2.0f), "right half, turned");
  EXPECT_EQ(m.BigPaper_oldrange.at(1).at(1).at(40), (std::array<float, 2>{W, H}));
  EXPECT_EQ(m.BigPaper.find(1, 0, 0)->size, lx.size());

  // Three pages never make big-paper tables.
  Built three = build({record(0, sx, sy), record(1, x1001, y1001), record(2, sx, sy)}, 3, 0);
  EXPECT_EQ(three.model->BigPaper.sets(), 0u);
}

TEST(ModelTables, FailuresEndTheBuildWithStatusMinusOne) {
  std::vector<uint16_t> xs, ys;
  scatter(20, 20, 6, xs, ys);

  // A failed page gets no tables; the others are built.
  modelGenChanInfo failed;
  failed.sta = -1;
  Built b = build({failed, record(1, xs, ys)}, 2, 1);
  EXPECT_EQ(b.status, -1);
  EXPECT_FALSE(b.model->Model_Exact.containsFirst(0));
  EXPECT_TRUE(b.model->Model_Exact.find(1, 0));

  // A point outside its core range cannot be turned: the turning tasks report and the
  // build ends with -1 instead of waiting for their replies.
  modelGenChanInfo bad = record(0, xs, ys);
  bad.coreRange = {3, 10, 5, 10};
  Built t = build({bad}, 1, 1);
  EXPECT_EQ(t.status, -1);
  EXPECT_NE(t.log.find("rotateGenBase模块处理有异常"), std::string::npos);
  EXPECT_NE(t.log.find("rotateGen模块处理有异常"), std::string::npos);

  // A record of a page the paper does not have, or a page twice.
  Built outside = build({record(5, xs, ys)}, 1, 1);
  EXPECT_EQ(outside.status, -1);
  Built twice = build({record(0, xs, ys), record(0, xs, ys)}, 2, 1);
  EXPECT_EQ(twice.status, -1);
  EXPECT_EQ(twice.model->Model_All.sets(), 1u);
}

}  // namespace
}  // namespace pw
