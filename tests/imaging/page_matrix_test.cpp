#include "page_matrix.h"

#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "bands.h"

using namespace pw;

namespace {

class BandCount : public ::testing::Test {
 protected:
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
};

// A page of colour bytes (RGB or RGBA) with its darkness matrix and histogram.
struct ColourPage {
  int w, h;
  std::vector<uint8_t> rgb, rgba;
  GrayMatrix gray;
  std::vector<int64_t> hist = std::vector<int64_t>(256, 0);

  ColourPage(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_) * h_ * 3, 255), rgba(size_t(w_) * h_ * 4, 255) {}
  void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    size_t i = size_t(y) * w + x;
    rgb[i * 3] = r, rgb[i * 3 + 1] = g, rgb[i * 3 + 2] = b;
    rgba[i * 4] = r, rgba[i * 4 + 1] = g, rgba[i * 4 + 2] = b;
  }
  void finish() {
    gray.assign(size_t(w) * h, 0);
    hist.assign(256, 0);
    for (size_t i = 0; i < gray.size(); ++i) {
      gray[i] = darknessOf(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
      ++hist[gray[i]];
    }
  }
};

// Stand-in for the run's QR record: the fields BackgroundColorEliminate reads.
struct FakeQr {
  std::vector<float> PointsOut = std::vector<float>(6, 0.0f);
  std::string Str;
  int64_t QrAtIdx = 0;
};

}  // namespace

TEST(PageMatrix, DarknessAndColourTable) {
  struct Case {
    uint8_t r, g, b;
    int dark, hue, sat, val;
  } cases[] = {
      {255, 255, 255, 0, 0, 0, 255},      // white paper
      {0, 0, 0, 255, 0, 0, 0},            // black
      {255, 0, 0, 179, 0, 255, 255},      // pure red
      {255, 0, 128, 164, 164, 255, 255},  // magenta-red pen
      {255, 140, 140, 81, 0, 114, 255},   // pink
      {0, 255, 0, 105, 60, 255, 255},     // green
      {0, 0, 255, 226, 120, 255, 255},    // blue
  };
  for (const auto& c : cases) {
    EXPECT_EQ(darknessOf(c.r, c.g, c.b), c.dark) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    HsvValue v = Rgb2hsv(c.r, c.g, c.b, 255);
    EXPECT_EQ(v.h, c.hue) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(v.s, c.sat) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(v.v, c.val) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  EXPECT_TRUE(isRedInk(255, 0, 0));
  EXPECT_TRUE(isRedInk(255, 0, 128));    // hue 164
  EXPECT_TRUE(isRedInk(255, 140, 140));  // saturation 114
  EXPECT_FALSE(isRedInk(0, 255, 0));
  EXPECT_FALSE(isRedInk(80, 0, 0));       // value 80 is too dark for red pen
  EXPECT_FALSE(isRedInk(255, 220, 220));  // saturation below 60
  EXPECT_FALSE(isRedInk(255, 128, 0));    // orange, hue 15
}

TEST(PageMatrix, DarknessRowsAndHistogramMatchThePixelRule) {
  // Widths with and without a rest after groups of four, paper runs (one bin) and random
  // colours, bands that start anywhere: every byte and every bin as pixel by pixel.
  std::mt19937 rng(31);
  for (int w : {1, 3, 4, 7, 64, 101}) {
    const int h = 9;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i / 4) % 3 == 0 ? uint8_t(rng()) : 255;
    for (auto [from, to] : {std::pair{0, h}, std::pair{2, 7}, std::pair{8, 9}}) {
      GrayMatrix gray(size_t(w) * h, 7);
      std::vector<int64_t> hist(256, 5), want(256, 5);
      extractGrayCase(gray.data(), hist.data(), rgba.data(), from, to, w);
      int differ = 0;
      for (int i = 0; i < w * h; ++i) {
        const bool inBand = i / w >= from && i / w < to;
        const uint8_t d = darknessOf(rgba[size_t(i) * 4], rgba[size_t(i) * 4 + 1], rgba[size_t(i) * 4 + 2]);
        differ += gray[size_t(i)] != (inBand ? d : 7);
        if (inBand) ++want[d];
      }
      EXPECT_EQ(differ, 0) << w << " rows " << from << ".." << to;
      EXPECT_EQ(hist, want) << w << " rows " << from << ".." << to;
    }
  }
}

TEST(PageMatrix, EveryColourDarkensByThePixelRule) {
  // All 2^24 colours, 4096 to a row (the wide form and no rest), then rows of 37 (wide form
  // and a rest): every byte and the histogram as pixel by pixel.
  for (int w : {4096, 37}) {
    const int h = (1 << 24) / w + 1;
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    for (uint32_t c = 0; c < (1u << 24); ++c) {
      rgba[size_t(c) * 4] = uint8_t(c >> 16), rgba[size_t(c) * 4 + 1] = uint8_t(c >> 8),
                       rgba[size_t(c) * 4 + 2] = uint8_t(c);
    }
    GrayMatrix gray(size_t(w) * h, 0);
    std::vector<int64_t> hist(256, 0), want(256, 0);
    extractGrayCase(gray.data(), hist.data(), rgba.data(), 0, h, w);
    int64_t differ = 0;
    for (size_t i = 0; i < gray.size(); ++i) {
      const uint8_t d = darknessOf(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
      differ += gray[i] != d;
      ++want[d];
    }
    EXPECT_EQ(differ, 0) << w;
    EXPECT_EQ(hist, want) << w;
  }
}

TEST(PageMatrix, RedInkAlwaysHasRedAsItsLargestPart) {
  // The red-point search passes over pixels whose red is not the single largest part.
  int64_t red = 0, broken = 0;
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const uint8_t r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
    if (!isRedInk(r, g, b)) continue;
    ++red;
    broken += !(r > g && r > b);
  }
  EXPECT_GT(red, 100000);
  EXPECT_EQ(broken, 0);
}

TEST(PageMatrix, EnhanceMatchesThePixelRuleForEveryLevel) {
  // Every darkness level, rows with and without a rest after groups of eight, gains that
  // saturate or not, and bytes at or below the threshold that keep what the output held.
  auto reference = [](uint8_t d, uint8_t held, uint8_t th, float gain) -> uint8_t {
    if (d > 200) return d;
    if (d <= th) return held;
    const float v = float(d) * gain;
    return v >= 255.0f ? 255 : uint8_t(v);
  };
  for (int w : {256, 259, 5}) {
    std::vector<uint8_t> in(size_t(w) * 3), held(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + i / 256), held[i] = uint8_t(i * 13 + 1);
    for (uint8_t th : {0, 50, 128, 200, 255}) {
      for (float gain : {1.0f, 0.8f, 1.37f, 2.0f, 0.0031f}) {
        std::vector<uint8_t> out = held;
        ImgEnhance(out.data(), in.data(), 0, 3, w, th, gain);
        int differ = 0;
        for (size_t i = 0; i < in.size(); ++i) differ += out[i] != reference(in[i], held[i], th, gain);
        EXPECT_EQ(differ, 0) << "width " << w << " threshold " << int(th) << " gain " << gain;
      }
    }
  }
}

TEST(PageMatrix, WhiteThresholdTable) {
  auto hist = [](std::initializer_list<std::pair<int, int64_t>> bins) {
    std::vector<int64_t> h(256, 0);
    for (auto [d, n] : bins) h[d] = n;
    return h;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> h;
    int want;
  } cases[] = {
      {"white page", hist({{0, 1000}}), 50},
      {"empty picture", hist({}), 128},
      {"peak at 90 lifts to 110", hist({{90, 1000}, {200, 5}}), 110},
      {"peak at 120 capped at 128", hist({{120, 1000}}), 128},
      // Peak 10, but 5% of the pixels up to 128 lie at 70: k = 70.
      {"spread paper raises k", hist({{10, 900}, {70, 100}}), 70},
      {"ink above 199 ignored for the peak", hist({{5, 10}, {250, 100000}}), 50},
      {"first peak wins a tie", hist({{40, 500}, {80, 500}}), 80},
  };
  for (const auto& c : cases) EXPECT_EQ(whiteThresholdOf(c.h), c.want) << c.name;
}

TEST_F(BandCount, RedInkPointsInRowOrderForEveryBandCount) {
  ColourPage page(9, 7);
  // Pure red at a few places, pink at one, black at one.
  std::vector<std::pair<int, int>> red = {{8, 0}, {0, 1}, {4, 3}, {5, 3}, {2, 6}};
  for (auto [x, y] : red) page.set(x, y, 255, 0, 0);
  page.set(1, 4, 255, 140, 140);  // pink, darkness 81, above this page's threshold of 50
  page.set(3, 5, 0, 0, 0);
  page.finish();
  std::vector<uint16_t> want = {8, 0, 0, 1, 4, 3, 5, 3, 1, 4, 2, 6};

  for (int bands : {1, 2, 3, 7, 8}) {
    multiCaseNum.set(bands);
    for (auto layout : {PixelLayout::Rgb, PixelLayout::Rgba}) {
      const auto& colour = layout == PixelLayout::Rgb ? page.rgb : page.rgba;
      SrcMatrixInfo info = DriverFigOp(colour, layout, page.gray, page.hist, page.w, page.h, multiCaseNum.get());
      EXPECT_EQ(info.WhiteTH, 50);
      EXPECT_EQ(info.SrcRedAxis, want) << "bands " << bands;
      EXPECT_EQ(info.Width, 9);
      EXPECT_EQ(info.Height, 7);
      EXPECT_EQ(info.SrcGrayMatrix, page.gray);
      EXPECT_EQ(info.GraySta, page.hist);
    }
  }
}

TEST_F(BandCount, RedInkPointsOnWideRowsAsPixelByPixel) {
  // Rows of paper with red, pink, grey and dark pixels scattered, at the start and end of 32-pixel
  // groups too, and rows of width 131 (groups and a rest): the points as the pixel rule gives them.
  std::mt19937 rng(41);
  ColourPage page(131, 9);
  for (int y = 0; y < page.h; ++y) {
    for (int x = 0; x < page.w; ++x) {
      const unsigned k = rng() % 20;
      if (k == 0)
        page.set(x, y, 255, 0, 0);
      else if (k == 1)
        page.set(x, y, 255, 140, 140);
      else if (k == 2)
        page.set(x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
      else if (k == 3)
        page.set(x, y, 40, 40, 40);
    }
  }
  for (int x : {0, 31, 32, 63, 127, 128, 130}) page.set(x, 4, 230, 10, 20);
  page.finish();
  for (int bands : {1, 3}) {
    multiCaseNum.set(bands);
    SrcMatrixInfo info =
        DriverFigOp(page.rgba, PixelLayout::Rgba, page.gray, page.hist, page.w, page.h, multiCaseNum.get());
    std::vector<uint16_t> want;
    for (int y = 0; y < page.h; ++y)
      for (int x = 0; x < page.w; ++x) {
        const size_t i = size_t(y) * page.w + x;
        if (page.gray[i] > info.WhiteTH && isRedInk(page.rgba[i * 4], page.rgba[i * 4 + 1], page.rgba[i * 4 + 2])) {
          want.push_back(uint16_t(x));
          want.push_back(uint16_t(y));
        }
      }
    EXPECT_GT(want.size(), 100u);
    EXPECT_EQ(info.SrcRedAxis, want) << "bands " << bands;
  }
}

TEST(PageMatrix, PinkCountsOnlyBelowItsDarkness) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  // A page mostly at darkness 70 gives WhiteTH 90, above pink's darkness of 81.
  ColourPage page(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) page.set(x, y, 185, 185, 185);  // darkness 70
  page.set(0, 0, 255, 140, 140);
  page.set(1, 0, 255, 0, 0);
  page.finish();
  SrcMatrixInfo info = DriverFigOp(page.rgb, PixelLayout::Rgb, page.gray, page.hist, 4, 4, multiCaseNum.get());
  EXPECT_EQ(info.WhiteTH, 90);
  EXPECT_EQ(info.SrcRedAxis, (std::vector<uint16_t>{1, 0}));
}

TEST(PageMatrix, DriverFigOpRefusesInconsistentInput) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  ColourPage page(4, 3);
  page.finish();
  EXPECT_TRUE(DriverFigOp(page.rgb, PixelLayout::Rgba, page.gray, page.hist, 4, 3, multiCaseNum.get())
                  .empty());  // 3 bytes a pixel
  EXPECT_TRUE(
      DriverFigOp(page.rgb, PixelLayout::Rgb, page.gray, page.hist, 4, 4, multiCaseNum.get()).empty());  // wrong height
  EXPECT_TRUE(
      DriverFigOp(page.rgb, PixelLayout::Rgb, page.gray, {1, 2}, 4, 3, multiCaseNum.get()).empty());  // short histogram
  // An empty picture is no error: no points and WhiteTH 128.
  SrcMatrixInfo empty = DriverFigOp({}, PixelLayout::Rgb, {}, std::vector<int64_t>(256, 0), 0, 0, multiCaseNum.get());
  EXPECT_EQ(empty.WhiteTH, 128);
  EXPECT_TRUE(empty.SrcRedAxis.empty());
}

TEST_F(BandCount, ReadJpgStaMatchesPixelByPixel) {
  RgbImage img;
  img.width = 13;
  img.height = 11;
  img.rgba.resize(13 * 11 * 4);
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t(i * 2654435761u >> 24);
  GrayStats ref;
  for (int bands : {1, 4, 11}) {
    multiCaseNum.set(bands);
    GrayStats s = ReadJpgSta(img, multiCaseNum.get());
    ASSERT_EQ(s.width, 13);
    ASSERT_EQ(s.height, 11);
    std::vector<int64_t> hist(256, 0);
    for (int i = 0; i < 13 * 11; ++i) {
      uint8_t d = darknessOf(img.rgba[i * 4], img.rgba[i * 4 + 1], img.rgba[i * 4 + 2]);
      ASSERT_EQ(s.gray[i], d);
      ++hist[d];
    }
    EXPECT_EQ(s.hist, hist);
  }
}

TEST(PageMatrix, ExtractJpgMemGivesTheSideOrFails) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  RgbImage img;
  img.width = 64;
  img.height = 48;
  img.rgba.assign(64 * 48 * 4, 255);
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) {
      uint8_t* p = img.rgba.data() + (y * 64 + x) * 4;
      p[0] = 255, p[1] = 0, p[2] = 0;
    }
  std::vector<uint8_t> jpg;
  ASSERT_EQ(encodeJpeg(img, 100, jpg), "");
  SrcMatrixInfo info;
  ASSERT_EQ(ExtractJpgMem(jpg.data(), jpg.size(), info, multiCaseNum.get()), 0);
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(info.Height, 48);
  EXPECT_EQ(info.WhiteTH, 50);
  ASSERT_FALSE(info.SrcRedAxis.empty());
  for (size_t i = 0; i + 1 < info.SrcRedAxis.size(); i += 2) {
    EXPECT_GE(info.SrcRedAxis[i], 14);
    EXPECT_LE(info.SrcRedAxis[i], 33);
    if (i >= 2) {
      EXPECT_GE(info.SrcRedAxis[i + 1], info.SrcRedAxis[i - 1]);  // row order
    }
  }
  EXPECT_NEAR(info.SrcGrayMatrix[24 * 64 + 24], 179, 3);

  std::vector<uint8_t> broken(jpg.begin(), jpg.begin() + 40);
  info.Width = 7;
  EXPECT_EQ(ExtractJpgMem(broken.data(), broken.size(), info, multiCaseNum.get()), -1);
  EXPECT_TRUE(info.empty());
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(ExtractJpgMem(nullptr, 0, info, multiCaseNum.get()), -1);
}

// One colour buffer decoding stream after stream: a big side, then a smaller one of other
// colours, then a broken stream, then the big one again; each gives what a fresh decode gives.
TEST(PageMatrix, ExtractJpgMemWithAKeptBufferMatchesAFreshDecode) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  auto stream = [](int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    RgbImage img;
    img.width = w;
    img.height = h;
    img.rgba.assign(static_cast<size_t>(w * h * 4), 255);
    for (int y = h / 4; y < h / 2; ++y)
      for (int x = w / 4; x < w / 2; ++x) {
        uint8_t* p = img.rgba.data() + (y * w + x) * 4;
        p[0] = r, p[1] = g, p[2] = b;
      }
    std::vector<uint8_t> jpg;
    EXPECT_EQ(encodeJpeg(img, 95, jpg), "");
    return jpg;
  };
  const std::vector<uint8_t> big = stream(96, 80, 255, 0, 0);
  const std::vector<uint8_t> small = stream(40, 30, 20, 20, 200);
  const std::vector<uint8_t> broken(big.begin(), big.begin() + 60);
  RgbImage scratch;
  for (const auto* s : {&big, &small, &broken, &big}) {
    SrcMatrixInfo fresh, kept;
    const int want = ExtractJpgMem(s->data(), s->size(), fresh, multiCaseNum.get());
    ASSERT_EQ(ExtractJpgMem(s->data(), s->size(), kept, scratch, multiCaseNum.get()), want);
    EXPECT_EQ(kept.Width, fresh.Width);
    EXPECT_EQ(kept.Height, fresh.Height);
    EXPECT_EQ(kept.WhiteTH, fresh.WhiteTH);
    EXPECT_EQ(kept.SrcGrayMatrix, fresh.SrcGrayMatrix);
    EXPECT_EQ(kept.SrcRedAxis, fresh.SrcRedAxis);
    EXPECT_EQ(kept.GraySta, fresh.GraySta);
    if (want != 0) EXPECT_TRUE(scratch.empty());
  }
}

namespace {

// A side whose darkness histogram is computed from its matrix.
SrcMatrixInfo sideOf(int w, int h, const std::vector<uint8_t>& gray, uint8_t whiteTH) {
  SrcMatrixInfo s;
  s.Width = w;
  s.Height = h;
  s.SrcGrayMatrix = gray;
  s.GraySta.assign(256, 0);
  for (uint8_t d : gray) ++s.GraySta[d];
  s.WhiteTH = whiteTH;
  return s;
}

}  // namespace

TEST_F(BandCount, BackgroundGainAndLevels) {
  // Ink between WhiteTH and 199 averages 160: gain 128/160 = 0.8.
  std::vector<uint8_t> gray = {0, 40, 60, 150, 160, 170, 200, 201, 230, 255};
  std::vector<uint8_t> want = {0, 0, 0, 120, 128, 136, 160, 201, 230, 255};
  for (int bands : {1, 3}) {
    multiCaseNum.set(bands);
    std::vector<SrcMatrixInfo> sides = {sideOf(5, 2, gray, 60)};
    BackgroundColorEliminate(sides, FakeQr{}, FakeQr{}, multiCaseNum.get());
    EXPECT_EQ(sides[0].SrcGrayMatrix, want);
  }
  // No ink between WhiteTH and 200: gain 1, such pixels stay, paper becomes 0.
  std::vector<SrcMatrixInfo> plain = {sideOf(4, 1, {30, 250, 240, 10}, 50)};
  BackgroundColorEliminate(plain, FakeQr{}, FakeQr{}, multiCaseNum.get());
  EXPECT_EQ(plain[0].SrcGrayMatrix, (std::vector<uint8_t>{0, 250, 240, 0}));
  // A side with ink at 64 (mean 64) doubles: gain 2, capped at 255.
  std::vector<SrcMatrixInfo> faint = {sideOf(3, 1, {64, 64, 0}, 50)};
  BackgroundColorEliminate(faint, FakeQr{}, FakeQr{}, multiCaseNum.get());
  EXPECT_EQ(faint[0].SrcGrayMatrix, (std::vector<uint8_t>{128, 128, 0}));
  std::vector<SrcMatrixInfo> strong = {sideOf(2, 1, {51, 199}, 50)};  // mean 125
  strong[0].GraySta.assign(256, 0);
  strong[0].GraySta[64] = 10;  // histogram says mean 64: gain 2
  BackgroundColorEliminate(strong, FakeQr{}, FakeQr{}, multiCaseNum.get());
  EXPECT_EQ(strong[0].SrcGrayMatrix, (std::vector<uint8_t>{102, 255}));
}

TEST_F(BandCount, QrCodeAreaBecomesBlackAndWhite) {
  multiCaseNum.set(4);
  // 20x20 side of darkness 128 except one pixel of 127; code centres at (8,8), (12,8),
  // (8,12): box 8..12 widened by its size to 4..16 (exclusive).
  const int w = 20, h = 20;
  std::vector<uint8_t> gray(w * h, 128);
  gray[10 * w + 10] = 127;
  FakeQr paper;
  paper.Str = "1234";
  paper.QrAtIdx = 1;
  paper.PointsOut = {8.9f, 12.2f, 8.0f, 8.0f, 12.7f, 8.5f, 128.0f};
  FakeQr student;  // no code read
  std::vector<SrcMatrixInfo> sides = {sideOf(w, h, gray, 50), sideOf(w, h, gray, 50)};
  BackgroundColorEliminate(sides, paper, student, multiCaseNum.get());
  // Side 0: gain 1 (mean 128), all pixels keep 128 / 127.
  EXPECT_EQ(sides[0].SrcGrayMatrix[0], 128);
  EXPECT_EQ(sides[0].SrcGrayMatrix[10 * w + 10], 127);
  // Side 1: inside rows and columns 4..15 the threshold is 127.
  const auto& m = sides[1].SrcGrayMatrix;
  EXPECT_EQ(m[10 * w + 10], 0);
  EXPECT_EQ(m[4 * w + 4], 255);
  EXPECT_EQ(m[15 * w + 15], 255);
  EXPECT_EQ(m[16 * w + 10], 128);  // outside
  EXPECT_EQ(m[10 * w + 3], 128);
  EXPECT_EQ(sides[1].GraySta[128], w * h - 1);  // statistics stay

  // Threshold 300 gives T = -45 mod 256 = 211; an area past the edge is clipped.
  paper.QrAtIdx = 0;
  paper.PointsOut = {0.0f, 0.0f, 30.0f, 0.0f, 0.0f, 30.0f, 300.0f};
  std::vector<uint8_t> g2(w * h, 211);
  g2[0] = 212;
  std::vector<SrcMatrixInfo> s2 = {sideOf(w, h, g2, 50)};
  BackgroundColorEliminate(s2, paper, student, multiCaseNum.get());
  EXPECT_EQ(s2[0].SrcGrayMatrix[0], 255);
  EXPECT_EQ(s2[0].SrcGrayMatrix[19 * w + 19], 0);
}

TEST(PageMatrix, BackgroundSkipsWhatItCannotUse) {
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
  FakeQr noThreshold;
  noThreshold.Str = "1";
  noThreshold.PointsOut = {1, 1, 2, 1, 1, 2};  // no threshold element
  FakeQr nanPoints;
  nanPoints.Str = "1";
  nanPoints.PointsOut = {std::nanf(""), 1, 2, 1, 1, 2, 100};
  std::vector<SrcMatrixInfo> sides = {sideOf(3, 3, std::vector<uint8_t>(9, 100), 50), SrcMatrixInfo{}};
  sides[1].Width = 5;  // claims a size its matrix does not have
  sides[1].Height = 5;
  BackgroundColorEliminate(sides, noThreshold, nanPoints, multiCaseNum.get());
  EXPECT_EQ(sides[0].SrcGrayMatrix, std::vector<uint8_t>(9, 128));  // enhanced, no area
  EXPECT_TRUE(sides[1].SrcGrayMatrix.empty());
}

TEST(PageMatrix, PathExistsTellsMissingFromFailure) {
  auto dir = std::filesystem::temp_directory_path() / ("pw_path_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "f.txt";
  std::ofstream(file) << "x";
  PathCheck there = PathExists(file.string());
  EXPECT_TRUE(there.exists);
  EXPECT_EQ(there.error, "");
  PathCheck missing = PathExists((dir / "nope").string());
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.error, "");
  PathCheck broken = PathExists((file / "below").string());  // a file used as a folder
  EXPECT_FALSE(broken.exists);
  EXPECT_NE(broken.error, "");
  std::filesystem::remove_all(dir);
}
