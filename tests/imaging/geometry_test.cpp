#include "geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bands.h"

using namespace pw;

namespace {

class Geometry : public ::testing::Test {
 protected:
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
};

GrayMatrix randomMatrix(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  GrayMatrix m(size_t(w) * h);
  for (auto& v : m) v = (rng() % 3 == 0) ? 0 : uint8_t(rng());
  return m;
}

}  // namespace

TEST(GeometryPoints, RotatedSizesAndPoints) {
  struct Case {
    float w, h, a, tw, th;
  } sizes[] = {{100, 50, 0, 100, 50}, {100, 50, 90, 50, 100}, {100, 50, 180, 100, 50}, {100, 50, -90, 50, 100}};
  for (const auto& c : sizes) {
    PageSize t = calcRotatedSizeFloatAll(c.w, c.h, c.a);
    EXPECT_NEAR(t.W, c.tw, 1e-3) << c.a;
    EXPECT_NEAR(t.H, c.th, 1e-3) << c.a;
  }
  PageSize t45 = calcRotatedSizeFloatAll(11, 11, 45);
  EXPECT_NEAR(t45.W, 10 * std::sqrt(2.0f) + 1, 1e-3);

  // The top-left corner of a 100 x 50 page turned clockwise lands top right.
  auto p = rotatePointsFloat(90, 100, 50, {0, 0});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0], 49, 1e-3);
  EXPECT_NEAR(p[1], 0, 1e-3);
  // Bottom-right corner turned -90 (counter-clockwise) lands bottom-left... of 50 x 100: (49, 0) again? No:
  // (99, 49) relative to centre (49.5, 24.5) is (49.5, 24.5); -90 gives (24.5, -49.5) -> (49, 0).
  p = rotatePointsFloat(-90, 100, 50, {99, 49});
  EXPECT_NEAR(p[0], 49, 1e-3);
  EXPECT_NEAR(p[1], 0, 1e-3);
  // Seven values (three finder points and a threshold) give six.
  EXPECT_EQ(rotatePointsFloat(3, 100, 50, {1, 2, 3, 4, 5, 6, 7}).size(), 6u);
  EXPECT_TRUE(rotatePointsFloat(3, 100, 50, {1}).empty());

  EXPECT_EQ(distance(0, 0, 3, 4), 5.0f);
  EXPECT_EQ(distance(1, 1, 1, 1), 0.0f);
}

TEST(GeometryPoints, AxisAndRecovery) {
  float x, y;
  ASSERT_EQ(pointRotateAxis(-5, 200, 100, {30, 40, 99}, x, y), 0);
  EXPECT_EQ(x, rotatePointsFloat(5, 200, 100, {30, 40})[0]);
  EXPECT_EQ(y, rotatePointsFloat(-5, 200, 100, {30, 40})[1]);
  EXPECT_EQ(pointRotateAxis(5, 200, 100, {30}, x, y), -1);

  // A point turned into a page and recovered comes back within half a pixel.
  for (float a : {0.0f, 2.5f, -7.3f, 90.0f, 33.0f}) {
    PageSize t = calcRotatedSizeFloatAll(300, 200, a);
    auto turned = rotatePointsFloat(a, 300, 200, {120, 45, 7, 8});
    auto back = pointRecovery(300, 200, t.W, t.H, a, turned);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_NEAR(back[0], 120, 0.5) << a;
    EXPECT_NEAR(back[1], 45, 0.5) << a;
  }
}

TEST(GeometryPoints, RotateImageAgreesWithRotatePoints) {
  std::vector<uint16_t> xs = {0, 10, 199, 57, 200}, ys = {0, 99, 5, 60, 100};
  for (float a : {0.0f, 1.3f, -12.0f, 90.0f, 180.0f}) {
    std::vector<int16_t> ox, oy;
    PageSize t;
    ASSERT_EQ(rotateImage(a, 200, 100, xs, ys, ox, oy, t), 0);
    PageSize ref = calcRotatedSizeFloatAll(200, 100, a);
    EXPECT_EQ(t.W, ref.W);
    for (size_t k = 0; k < xs.size(); ++k) {
      auto p = rotatePointsFloat(a, 200, 100, {float(xs[k]), float(ys[k])});
      // The tables build products by addition: allow float drift across 200 steps.
      EXPECT_NEAR(ox[k], std::trunc(p[0] + 0.5f), 1) << a << " point " << k;
      EXPECT_NEAR(oy[k], std::trunc(p[1] + 0.5f), 1) << a << " point " << k;
    }
  }
  std::vector<int16_t> ox, oy;
  PageSize t;
  EXPECT_EQ(rotateImage(10, 200, 100, {201}, {0}, ox, oy, t), -1);   // outside the page
  EXPECT_EQ(rotateImage(10, 200, 100, {1, 2}, {0}, ox, oy, t), -1);  // lists differ
  EXPECT_TRUE(ox.empty());
}

TEST_F(Geometry, BilinearValues) {
  multiCaseNum.set(2);
  // Ratio 0.5 puts output pixel (1, 1) at source (0.5, 0.5).
  struct Case {
    std::vector<uint8_t> src;  // 3x3
    uint8_t want;
  } cases[] = {
      {{100, 0, 0, 0, 0, 0, 0, 0, 0}, 25},        {{0, 100, 0, 0, 0, 0, 0, 0, 0}, 25},
      {{0, 0, 0, 0, 100, 0, 0, 0, 0}, 25},        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{255, 255, 0, 255, 255, 0, 0, 0, 0}, 255}, {{10, 20, 0, 30, 40, 0, 0, 0, 0}, 25},  // 2.5 + 5 + 7.5 + 10 + 0.5
  };
  for (const auto& c : cases) {
    GrayMatrix out;
    PageSize ns;
    int w, h;
    ASSERT_EQ(ResizeFloat(c.src, PageSize{3, 3}, 0.5f, 0.5f, out, ns, w, h, multiCaseNum.get()), 0);
    ASSERT_EQ(w, 6);
    ASSERT_EQ(h, 6);
    EXPECT_EQ(out[1 * 6 + 1], c.want);
  }
}

TEST_F(Geometry, ResizeAndTurnCopiesAtUnitScaleAndZeroAngle) {
  const int w = 12, h = 9;
  GrayMatrix m = randomMatrix(w, h, 3);
  multiCaseNum.set(3);
  GrayMatrix out;
  PageSize ns;
  int ow, oh;
  ASSERT_EQ(ResizeFloat(m, PageSize{float(w), float(h)}, 1, 1, out, ns, ow, oh, multiCaseNum.get()), 0);
  ASSERT_EQ(ow, w);
  ASSERT_EQ(oh, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], (x < w - 1 && y < h - 1) ? m[y * w + x] : 0) << x << "," << y;

  PageSize t;
  ASSERT_EQ(rotateFloat(0, m, float(w), float(h), out, t, multiCaseNum.get()), 0);
  EXPECT_EQ(t.W, float(w));
  EXPECT_EQ(t.H, float(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], (x < w - 2 && y < h - 2) ? m[y * w + x] : 0) << x << "," << y;
}

TEST_F(Geometry, WhiteStaysWhiteAndNothingExceeds255) {
  // Black square on white: every pixel far from the square stays exactly 0.
  const int w = 40, h = 30;
  GrayMatrix m(w * h, 0);
  for (int y = 10; y < 20; ++y)
    for (int x = 15; x < 25; ++x) m[y * w + x] = 255;
  for (float a : {0.0f, 3.7f, -45.0f, 90.0f}) {
    GrayMatrix out;
    PageSize t;
    ASSERT_EQ(rotateFloat(a, m, w, h, out, t, multiCaseNum.get()), 0);
    int tw = int(t.W + 0.5f);
    for (size_t i = 0; i < out.size(); ++i) {
      int x = int(i) % tw, y = int(i) / tw;
      float dx = x - (t.W - 1) / 2, dy = y - (t.H - 1) / 2;
      if (std::sqrt(dx * dx + dy * dy) > 10) {
        ASSERT_EQ(out[i], 0) << a << " at " << x << "," << y;
      }
    }
  }
  for (float r : {0.37f, 0.5f, 1.9f}) {
    GrayMatrix out;
    PageSize ns;
    int ow, oh;
    ASSERT_EQ(
        ResizeFloat(GrayMatrix(w * h, 255), PageSize{float(w), float(h)}, r, r, out, ns, ow, oh, multiCaseNum.get()),
        0);
    EXPECT_EQ(out[ow + 1], 255) << r;
    ASSERT_EQ(
        ResizeFloat(GrayMatrix(w * h, 0), PageSize{float(w), float(h)}, r, r, out, ns, ow, oh, multiCaseNum.get()), 0);
    EXPECT_EQ(out, GrayMatrix(out.size(), 0)) << r;
  }
}

TEST(GeometryKernels, TurnEdgeDoesNotWrapToGrey) {
  // An output one column wider than its source puts column 0 at source x = -0.5: column 0
  // is used with the fraction -0.5, which weighs column 1 negatively. A dark column 1
  // must leave that pixel white, not wrap it round to a bright byte.
  const int w = 6, h = 6, ow = 7;
  GrayMatrix m(w * h, 0);
  for (int y = 0; y < h; ++y) m[y * w + 1] = 255;
  GrayMatrix out(ow * h, 0);
  rotateCase(out.data(), m.data(), 0.0f, 1.0f, float(w), float(h), float(ow), float(h), w, h, ow, h, 0, h);
  for (int y = 0; y < h - 2; ++y) {
    EXPECT_EQ(out[y * ow + 0], 0) << y;    // x = -0.5
    EXPECT_EQ(out[y * ow + 1], 128) << y;  // x = 0.5: half of 255, + 0.5
    EXPECT_EQ(out[y * ow + 2], 128) << y;  // x = 1.5
    EXPECT_EQ(out[y * ow + 3], 0) << y;
  }
}

TEST_F(Geometry, BandCountDoesNotChangeResults) {
  const int w = 61, h = 47;
  GrayMatrix m = randomMatrix(w, h, 11);
  GrayMatrix refR, refT;
  for (int bands : {1, 2, 5, 8, 47}) {
    multiCaseNum.set(bands);
    GrayMatrix r, t;
    PageSize ns, ts;
    int ow, oh;
    ASSERT_EQ(ResizeFloat(m, PageSize{float(w), float(h)}, 0.73f, 1.31f, r, ns, ow, oh, multiCaseNum.get()), 0);
    ASSERT_EQ(rotateFloat(-3.3f, m, float(w), float(h), t, ts, multiCaseNum.get()), 0);
    if (bands == 1) {
      refR = r;
      refT = t;
    }
    EXPECT_EQ(r, refR) << bands;
    EXPECT_EQ(t, refT) << bands;
  }
}

namespace {

// The bilinear rule pixel by pixel, as the kernels document it: what the wide forms must give.
uint8_t referenceBilinear(const GrayMatrix& src, int stride, int x0, int y0, float fx, float fy) {
  const uint8_t* p = src.data() + size_t(y0) * stride + x0;
  const uint8_t s1 = p[0], s2 = p[1], s3 = p[stride], s4 = p[stride + 1];
  if ((s1 | s2 | s3 | s4) == 0) return 0;
  const float fxy = fx * fy;
  float v = s1 > 0 ? (1.0f - fx - fy + fxy) * float(s1) + 0.5f : 0.5f;
  if (s2 > 0) v += float(s2) * (fx - fxy);
  if (s3 > 0) v += float(s3) * (fy - fxy);
  if (s4 > 0) v += float(s4) * fxy;
  if (v > 255.0f) return 255;
  if (v < 0.0f) return 0;
  return uint8_t(v);
}

}  // namespace

TEST_F(Geometry, WideKernelsMatchThePixelRule) {
  // Sizes around the eight-pixel steps of the wide forms, with a scalar tail or none,
  // enlarged and shrunk, turned both ways and past the edges, on pictures with runs of
  // white, full black and dark pixels.
  struct Size {
    int w, h;
  } sizes[] = {{7, 5}, {8, 9}, {17, 13}, {64, 31}, {203, 77}};
  const float zooms[][2] = {{1.0f, 1.0f},   {0.73f, 1.31f},   {1.9f, 0.52f},
                            {0.97f, 1.03f}, {1.021f, 0.986f}, {3.1f, 2.7f}};
  const float angles[] = {0.0f, 0.4f, -1.7f, 3.3f, 12.5f, -45.0f, 90.0f, 179.3f};
  multiCaseNum.set(3);
  // Dense pictures, and paper-like ones: white with a few dots, so that most groups of eight
  // pixels lie over white bytes (which the wide forms pass over) and some have a single dot
  // at any place of their source stretch, its edges included.
  std::vector<std::pair<Size, GrayMatrix>> pictures;
  for (const Size& sz : sizes) {
    GrayMatrix m = randomMatrix(sz.w, sz.h, unsigned(sz.w * 31 + sz.h));
    for (int i = 0; i < sz.w * sz.h; i += 5) m[size_t(i)] = (i / 5) % 2 ? 255 : 0;
    pictures.emplace_back(sz, m);
  }
  for (const Size& sz : {Size{17, 13}, Size{203, 77}, Size{311, 140}}) {
    for (unsigned density : {40u, 300u}) {
      std::mt19937 rng(sz.w * 7 + density);
      GrayMatrix m(size_t(sz.w) * sz.h, 0);
      for (auto& v : m) {
        if (rng() % density == 0) v = uint8_t(1 + rng() % 255);
      }
      pictures.emplace_back(sz, m);
    }
  }
  for (const auto& [sz, m] : pictures) {
    for (const auto& z : zooms) {
      GrayMatrix out;
      PageSize ns;
      int ow, oh;
      ASSERT_EQ(ResizeFloat(m, PageSize{float(sz.w), float(sz.h)}, z[0], z[1], out, ns, ow, oh, multiCaseNum.get()), 0);
      int differ = 0;
      for (int r = 0; r < oh; ++r) {
        const float yf = float(r) * z[1];
        const int y0 = int(yf);
        for (int i = 0; i < ow; ++i) {
          const float xf = float(i) * z[0];
          const int x0 = int(xf);
          const uint8_t want = (y0 >= sz.h - 1 || x0 >= sz.w - 1)
                                   ? 0
                                   : referenceBilinear(m, sz.w, x0, y0, xf - float(x0), yf - float(y0));
          differ += out[size_t(r) * ow + i] != want;
        }
      }
      EXPECT_EQ(differ, 0) << "resize " << sz.w << "x" << sz.h << " by " << z[0] << "," << z[1];
    }
    for (float a : angles) {
      GrayMatrix out;
      PageSize ts;
      ASSERT_EQ(rotateFloat(a, m, float(sz.w), float(sz.h), out, ts, multiCaseNum.get()), 0);
      const int ow = int(ts.W + 0.5f), oh = int(ts.H + 0.5f);
      ASSERT_EQ(out.size(), size_t(ow) * oh);
      float s, c;
      sincosf32(-a, s, c);
      const float cxIn = (sz.w - 1.0f) / 2.0f, cyIn = (sz.h - 1.0f) / 2.0f;
      const float cxOut = (ts.W - 1.0f) / 2.0f, cyOut = (ts.H - 1.0f) / 2.0f;
      int differ = 0;
      for (int r = 0; r < oh; ++r) {
        const float dy = float(r) - cyOut;
        for (int j = 0; j < ow; ++j) {
          const float dx = float(j) - cxOut;
          const float x = dx * c - dy * s + cxIn;
          const float y = dx * s + dy * c + cyIn;
          uint8_t want = 0;
          if (x > -1.0f && x < float(sz.w - 2) && y > -1.0f && y < float(sz.h - 2)) {
            want = referenceBilinear(m, sz.w, int(x), int(y), x - float(int(x)), y - float(int(y)));
          }
          differ += out[size_t(r) * ow + j] != want;
        }
      }
      EXPECT_EQ(differ, 0) << "turn " << sz.w << "x" << sz.h << " by " << a;
    }
  }
}

TEST(GeometryPoints, TurnedPointsMatchThePointRule) {
  // Many points, so that the wide form and its scalar tail both run, at several turns; the
  // rule: products from tables built by repeated addition, truncated into 16 bits.
  const float w = 1653, h = 2338;
  std::mt19937 rng(5);
  std::vector<uint16_t> xs(1003), ys(1003);
  for (size_t k = 0; k < xs.size(); ++k) {
    xs[k] = uint16_t(rng() % 1654);
    ys[k] = uint16_t(rng() % 2339);
  }
  for (float a : {0.0f, 0.3f, -2.9f, 45.0f, 90.0f, -179.9f}) {
    std::vector<int16_t> ox, oy;
    PageSize t;
    ASSERT_EQ(rotateImage(a, w, h, xs, ys, ox, oy, t), 0) << a;
    float s, c;
    sincosf32(a, s, c);
    std::vector<float> xc(1654), xsn(1654), yc(2339), ysn(2339);
    for (size_t i = 1; i < xc.size(); ++i) xc[i] = xc[i - 1] + c, xsn[i] = xsn[i - 1] + s;
    for (size_t i = 1; i < yc.size(); ++i) yc[i] = yc[i - 1] + c, ysn[i] = ysn[i - 1] + s;
    const float hw = (w - 1.0f) / 2.0f, hh = (h - 1.0f) / 2.0f;
    const float xcen = -hw * c + hh * s + (t.W - 1.0f) / 2.0f + 0.5f;
    const float ycen = -hw * s - hh * c + (t.H - 1.0f) / 2.0f + 0.5f;
    int differ = 0;
    for (size_t k = 0; k < xs.size(); ++k) {
      differ += ox[k] != int16_t(std::trunc(xc[xs[k]] - ysn[ys[k]] + xcen));
      differ += oy[k] != int16_t(std::trunc(xsn[xs[k]] + yc[ys[k]] + ycen));
    }
    EXPECT_EQ(differ, 0) << a;
  }
  // A point outside the box, inside a group of eight, fails the whole turn.
  ys[13] = 2339;
  std::vector<int16_t> ox, oy;
  PageSize t;
  EXPECT_EQ(rotateImage(1.0f, w, h, xs, ys, ox, oy, t), -1);
  EXPECT_TRUE(ox.empty());
  // So is a box wider than any picture.
  EXPECT_EQ(rotateImage(1.0f, 40000, 10, {0, 1, 2, 3, 4, 5, 6, 7, 39999}, std::vector<uint16_t>(9, 0), ox, oy, t), -1);
}

TEST(GeometryPoints, SharedTurnSumsGiveTheSamePointsAsTheirOwn) {
  // A model turns many small sets with one table of sums per angle, made for its largest page:
  // every set must come out as if turned on its own, also when the sums reach too little.
  std::mt19937 rng(7);
  struct Case {
    float a, w, h;
    int reach;
  };
  const Case cases[] = {{0.35f, 412.6f, 583.2f, 2400}, {-2.0f, 1653, 2338, 2338}, {7.5f, 96.9f, 40, 96},
                        {-0.05f, 1300, 900.5f, 1300},  {3.0f, 900, 1300, 1000},   {1.0f, 30, 30, 0}};
  for (const Case& c : cases) {
    std::vector<uint16_t> xs(37), ys(37);
    for (size_t k = 0; k < xs.size(); ++k) {
      xs[k] = uint16_t(rng() % (unsigned(c.w) + 1));
      ys[k] = uint16_t(rng() % (unsigned(c.h) + 1));
    }
    std::vector<int16_t> ox, oy;
    PageSize own;
    ASSERT_EQ(rotateImage(c.a, c.w, c.h, xs, ys, ox, oy, own), 0);
    const TurnSums sums = makeTurnSums(c.a, c.reach);
    std::vector<int16_t> sx(xs.size(), 77), sy(xs.size(), 77);
    PageSize shared;
    ASSERT_EQ(rotateImage(sums, c.w, c.h, xs.data(), ys.data(), xs.size(), sx.data(), sy.data(), shared), 0);
    EXPECT_EQ(sx, ox) << c.a << " " << c.w << "x" << c.h << " reach " << c.reach;
    EXPECT_EQ(sy, oy) << c.a << " " << c.w << "x" << c.h << " reach " << c.reach;
    EXPECT_EQ(shared.W, own.W);
    EXPECT_EQ(shared.H, own.H);
    // A point past the page fails as it does on its own.
    xs[30] = uint16_t(unsigned(c.w) + 1);
    EXPECT_EQ(rotateImage(sums, c.w, c.h, xs.data(), ys.data(), xs.size(), sx.data(), sy.data(), shared), -1);
    EXPECT_EQ(rotateImage(c.a, c.w, c.h, xs, ys, ox, oy, own), -1);
  }
}

TEST_F(Geometry, ResizeSizes) {
  GrayMatrix out;
  PageSize ns;
  int w, h;
  ASSERT_EQ(ResizeFloat(GrayMatrix(100 * 50, 1), PageSize{100.4f, 50}, 1.25f, 0.8f, out, ns, w, h, multiCaseNum.get()),
            0);
  EXPECT_FLOAT_EQ(ns.W, 100.4f / 1.25f);
  EXPECT_FLOAT_EQ(ns.H, 62.5f);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 63);
  EXPECT_EQ(out.size(), size_t(80 * 63));
  // Refused: a matrix smaller than its size, a zero or negative ratio, a page too large.
  EXPECT_EQ(ResizeFloat(GrayMatrix(10), PageSize{100, 50}, 1, 1, out, ns, w, h, multiCaseNum.get()), -1);
  EXPECT_EQ(ResizeFloat(GrayMatrix(100 * 50), PageSize{100, 50}, 0, 1, out, ns, w, h, multiCaseNum.get()), -1);
  EXPECT_EQ(ResizeFloat(GrayMatrix(100 * 50), PageSize{100, 50}, 1, -1, out, ns, w, h, multiCaseNum.get()), -1);
  EXPECT_EQ(ResizeFloat(GrayMatrix(100 * 50), PageSize{100, 50}, 0.001f, 1, out, ns, w, h, multiCaseNum.get()), -1);
  EXPECT_TRUE(out.empty());
}

TEST_F(Geometry, PageResizeScalesEveryPage) {
  PageSet pages;
  pages.gray[0] = GrayMatrix(20 * 10, 9);
  pages.red[0] = RedMatrix(20 * 10, 255);
  pages.size[0] = PageSize{20, 10};
  pages.gray[1] = GrayMatrix(8 * 6, 9);
  pages.red[1] = RedMatrix(8 * 6, 0);
  pages.size[1] = PageSize{8, 6};
  PageSet out;
  ASSERT_EQ(pageResize(pages, 2, 2, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out.gray[0].size(), size_t(10 * 5));
  EXPECT_EQ(out.red[0].size(), size_t(10 * 5));
  EXPECT_EQ(out.red[0][0], 255);
  EXPECT_EQ(out.size[1].W, 4.0f);
  EXPECT_EQ(out.size[1].H, 3.0f);
  pages.red.erase(1);
  EXPECT_EQ(pageResize(pages, 2, 2, out, multiCaseNum.get()), -1);
}

TEST_F(Geometry, TurnedRedMaskMatchesThePointRule) {
  // Sparse masks (empty runs of sixteen bytes and more are passed over), with marks at row
  // ends and next to one another so that later marks overwrite earlier ones: the turned mask
  // is the one the source-pixel-by-pixel rule gives.
  std::mt19937 rng(8);
  for (int w : {15, 16, 17, 33, 70}) {
    const int h = 23;
    RedMatrix m(size_t(w) * h, 0);
    for (auto& v : m) {
      if (rng() % 23 == 0) v = uint8_t(1 + rng() % 255);
    }
    m[size_t(w) - 1] = 200;
    m[size_t(h) * w - 1] = 100;
    for (float a : {0.0f, 0.7f, -3.1f, 33.0f}) {
      RedMatrix out;
      PageSize t;
      ASSERT_EQ(rotateRedFloat(a, m, float(w), float(h), out, t), 0);
      const int ow = int(t.W + 0.5f), oh = int(t.H + 0.5f);
      RedMatrix want(size_t(ow) * oh, 0);
      float s, c;
      sincosf32(a, s, c);
      const float cxIn = (w - 1.0f) / 2.0f, cyIn = (h - 1.0f) / 2.0f;
      const float cxOut = (t.W - 1.0f) / 2.0f, cyOut = (t.H - 1.0f) / 2.0f;
      for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
          const uint8_t v = m[size_t(i) * w + j];
          if (v == 0) continue;
          const float gx = float(j) - cxIn, gy = float(i) - cyIn;
          const float X = c * gx - s * gy + cxOut + 0.5f, Y = s * gx + c * gy + cyOut + 0.5f;
          if (X > -1.0f && X < float(ow) && Y > -1.0f && Y < float(oh)) want[size_t(int(Y)) * ow + size_t(int(X))] = v;
        }
      }
      EXPECT_EQ(out, want) << w << " " << a;
    }
  }
}

TEST_F(Geometry, TurnedRedMaskKeepsItsValues) {
  const int w = 30, h = 20;
  RedMatrix m(w * h, 0);
  m[3 * w + 4] = 255;
  m[15 * w + 25] = 255;
  for (float a : {0.0f, 90.0f, 12.5f, -30.0f}) {
    RedMatrix out;
    PageSize t;
    ASSERT_EQ(rotateRedFloat(a, m, w, h, out, t), 0);
    int tw = int(t.W + 0.5f);
    int count = 0;
    for (uint8_t v : out) {
      EXPECT_TRUE(v == 0 || v == 255);
      count += v != 0;
    }
    EXPECT_EQ(count, 2) << a;
    auto p = rotatePointsFloat(a, w, h, {4, 3});
    EXPECT_EQ(out[int(p[1] + 0.5f) * tw + int(p[0] + 0.5f)], 255) << a;
  }
  RedMatrix out;
  PageSize t;
  EXPECT_EQ(rotateRedFloat(5, RedMatrix(10), w, h, out, t), -1);
  EXPECT_EQ(rotateFloat(5, GrayMatrix(10), w, h, out, t, multiCaseNum.get()), -1);
  EXPECT_EQ(rotateFloat(NAN, GrayMatrix(w * h), w, h, out, t, multiCaseNum.get()), -1);
}

TEST_F(Geometry, QuarterTurns) {
  // 3 x 2 picture:  a b c / d e f
  GrayMatrix m = {1, 2, 3, 4, 5, 6};
  GrayMatrix out;
  multiCaseNum.set(2);
  ASSERT_EQ(rotateR90(m, 3, 2, out, multiCaseNum.get()), 0);  // clockwise: d a / e b / f c
  EXPECT_EQ(out, (GrayMatrix{4, 1, 5, 2, 6, 3}));
  ASSERT_EQ(rotate90(m, 3, 2, out, multiCaseNum.get()), 0);  // counter-clockwise: c f / b e / a d
  EXPECT_EQ(out, (GrayMatrix{3, 6, 2, 5, 1, 4}));
  ASSERT_EQ(rotate180(m, 3, 2, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out, (GrayMatrix{6, 5, 4, 3, 2, 1}));

  const int w = 37, h = 23;
  GrayMatrix big = randomMatrix(w, h, 5);
  for (int bands : {1, 3, 8}) {
    multiCaseNum.set(bands);
    GrayMatrix a, b;
    ASSERT_EQ(rotate90(big, w, h, a, multiCaseNum.get()), 0);
    ASSERT_EQ(rotateR90(a, h, w, b, multiCaseNum.get()), 0);
    EXPECT_EQ(b, big);
    ASSERT_EQ(rotateR90(big, w, h, a, multiCaseNum.get()), 0);
    ASSERT_EQ(rotate90(a, h, w, b, multiCaseNum.get()), 0);
    EXPECT_EQ(b, big);
    ASSERT_EQ(rotate180(big, w, h, a, multiCaseNum.get()), 0);
    ASSERT_EQ(rotate180(a, w, h, b, multiCaseNum.get()), 0);
    EXPECT_EQ(b, big);
  }
  // A clockwise quarter turn moves pixels as rotatePointsFloat(90) moves points.
  GrayMatrix a;
  ASSERT_EQ(rotateR90(big, w, h, a, multiCaseNum.get()), 0);
  auto p = rotatePointsFloat(90, w, h, {5, 7});
  EXPECT_EQ(a[int(p[1] + 0.5f) * h + int(p[0] + 0.5f)], big[7 * w + 5]);

  EXPECT_EQ(rotate90(m, 3, 3, out, multiCaseNum.get()), -1);
  EXPECT_EQ(rotateR90(m, -1, 2, out, multiCaseNum.get()), -1);
  EXPECT_EQ(rotate180(m, 4, 2, out, multiCaseNum.get()), -1);
}

TEST(PointRecover, StepTable) {
  struct Step {
    int64_t op;
    std::vector<float> p;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    float x, y;
    int64_t wx, wy;
  } cases[] = {
      {"no steps", {}, 10.4f, 20.6f, 10, 21},
      {"translation", {{kTranslationOp, {1, 300, 0}}}, 10, 20, 310, 20},
      {"translation then scaling", {{kTranslationOp, {0, 0, 0}}, {kResizeOp, {0, 0.5f, 0.5f}}}, 10, 20, 20, 40},
      {"unknown op and short params change nothing",
       {{kTranslationOp, {0, 5, 5}}, {9, {0, 1, 1}}, {kResizeOp, {0}}},
       10,
       20,
       15,
       25},
      {"negative results truncate toward zero", {{kTranslationOp, {0, -20, 0}}}, 9.2f, 0, -10, 0},
  };
  for (const auto& c : cases) {
    PageOpLog log;
    for (const auto& s : c.steps) appendPageOp(log, 0, s.op, s.p);
    int64_t x, y;
    ASSERT_EQ(pointRecover(c.x, c.y, log.pageOpsMode[0], log.pageOpsPara[0], x, y), 0) << c.name;
    EXPECT_EQ(x, c.wx) << c.name;
    EXPECT_EQ(y, c.wy) << c.name;
  }
  // A zero scale factor has no pixel position to give.
  PageOpLog bad;
  appendPageOp(bad, 2, kResizeOp, {0, 0, 1});
  int64_t x, y;
  EXPECT_EQ(pointRecover(1, 1, bad.pageOpsMode[2], bad.pageOpsPara[2], x, y), -1);
  // A missing step number leaves that step out.
  std::map<int, int64_t> modes = {{0, kTranslationOp}, {2, kTranslationOp}};
  std::map<int, std::vector<float>> params = {{0, {0, 1, 1}}, {2, {0, 100, 100}}};
  ASSERT_EQ(pointRecover(0, 0, modes, params, x, y), 0);
  EXPECT_EQ(x, 1);  // n = 2 entries: steps 1 and 0; step 1 has no entry
}

TEST(PointRecover, ThroughTranslationResizeAndTurn) {
  // A point of the scanned picture taken forward through a page's steps, then back.
  const float srcW = 1654, srcH = 2339;
  for (float angle : {0.0f, 0.7f, -3.2f, 12.0f, 90.0f, -90.0f, 180.0f}) {
    for (float ratio : {1.0f, 0.83f, 1.21f}) {
      PageOpLog log;
      // Step 0: the page is cut out at offset (40, 25).
      appendPageOp(log, 0, kTranslationOp, {1, 40, 25});
      float w = srcW - 80, h = srcH - 50;
      // Step 1: scaled by ResizeFloat with ratio r, i.e. factors 1/r.
      const float f = 1.0f / ratio;
      appendPageOp(log, 0, kResizeOp, {1, f, f});
      const float w1 = w / ratio, h1 = h / ratio;
      // Step 2: turned by angle.
      appendPageOp(log, 0, kRotateOp, {1, angle, w1, h1});
      for (auto [u, v] : {std::pair{100.0f, 200.0f}, std::pair{1500.0f, 2200.0f}, std::pair{41.0f, 26.0f},
                          std::pair{800.0f, 1111.0f}}) {
        float x = (u - 40) * f, y = (v - 25) * f;
        auto p = rotatePointsFloat(angle, w1, h1, {x, y});
        int64_t rx, ry;
        ASSERT_EQ(pointRecover(p[0], p[1], log.pageOpsMode[0], log.pageOpsPara[0], rx, ry), 0);
        EXPECT_EQ(rx, int64_t(u)) << angle << " " << ratio << " (" << u << "," << v << ")";
        EXPECT_EQ(ry, int64_t(v)) << angle << " " << ratio << " (" << u << "," << v << ")";
      }
    }
  }
}
