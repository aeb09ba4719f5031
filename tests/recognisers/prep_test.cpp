// The picture steps of the recognisers, as tables of small pictures.

#include <gtest/gtest.h>

#include <algorithm>

#include "char_recog.h"
#include "nn_params.h"

namespace {

using namespace pw;

// A content area of 124 in a picture of 128 leaves a blank frame of 2 pixels on each side, which
// the coordinates in the tests below rely on.
const ShapeList kRange{128, 128, 1, 124, 124};

CharPixels filled(int64_t w, int64_t h, uint8_t v) { return CharPixels(static_cast<size_t>(w * h), v); }

// The resize run band by band with the given bounds, without the task machinery.
CharPixels resizeWithBounds(const CharPixels& src, int32_t sw, int32_t sh, float xz, float yz, int32_t dw,
                            const std::vector<int32_t>& bounds) {
  // The last bound is the height of the result, so bounds must not be empty. Neighbouring entries
  // form half-open bands: 0, 15, 31 means rows 0 to 14, then 15 to 30.
  CharPixels dst(static_cast<size_t>(dw * bounds.back()), 0);
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    ResizeBandJob j;
    j.dstMatrix = dst.data();
    j.srcMatrix = src.data();
    j.x_zoom = xz;
    j.y_zoom = yz;
    j.srcWidth = sw;
    j.srcHeight = sh;
    j.heightStart = bounds[k];
    j.heightEnd = bounds[k + 1];
    j.width = dw;
    resizeBandKernel(j);
  }
  return dst;
}

TEST(Resize, BandsAreFixedAtEightOrOnePerRow) {
  // A grey ramp, so that every destination pixel depends on its row position.
  const int32_t sw = 37, sh = 53;
  CharPixels src(static_cast<size_t>(sw * sh));
  // Values run from 1 to 250 and never reach 0, so a row that was left unwritten shows up.
  for (int32_t i = 0; i < sw * sh; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(1 + (i * 7) % 250);
  struct Case {
    float dstH;
    std::vector<int32_t> bounds;
  };
  // Bounds are k * height / 8 cut to whole rows: for 124 the step is 15.5, giving 15, 31, 46, 62.
  // Below eight rows each band is a single row, so none is empty.
  const Case cases[] = {
      {124, {0, 15, 31, 46, 62, 77, 93, 108, 124}},
      {5, {0, 1, 2, 3, 4, 5}},
      {7, {0, 1, 2, 3, 4, 5, 6, 7}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    // The zoom is source size over target size: 37 / 40 = 0.925. The resize works its target size
    // back from it, hence the checks of height and width before the pixels.
    const float xz = sw / 40.0f, yz = sh / c.dstH;
    ResizeResult r = ResizeFloat(src, sw, sh, xz, yz);
    ASSERT_EQ(r.height, static_cast<int64_t>(c.dstH)) << c.dstH;
    ASSERT_EQ(r.width, 40);
    EXPECT_EQ(r.pixels, resizeWithBounds(src, sw, sh, xz, yz, 40, c.bounds)) << c.dstH;
  }
}

TEST(Prep, TwoPixelSquareFillsOnlyTheUpperLeftOfTheContent) {
  CharPicture p = preparedPicture(CharNet::kLetter, kRange, filled(2, 2, 255), 2, 2);
  ASSERT_EQ(p.width, 128);
  for (int64_t y = 0; y < 128; ++y)
    for (int64_t x = 0; x < 128; ++x) {
      // Two source pixels spread over 124 give a step of 2 / 124, so offset 62 lands exactly on
      // the second and last pixel. Everything beyond that position stays 0, leaving 63 x 63 inked
      // pixels.
      const bool content = x >= 2 && x <= 2 + 62 && y >= 2 && y <= 2 + 62;
      EXPECT_EQ(p.pixels[static_cast<size_t>(y * 128 + x)], content ? 255 : 0) << x << "," << y;
    }
}

TEST(Prep, InkBoxIsCentredInItsSquare) {
  struct Case {
    int64_t boxW, left;
  };
  // The box is 40 high, so the left margin is (40 - width) / 2 rounded down: 9 for a width of 21,
  // 10 for 20 and none for 40.
  for (Case c : {Case{21, 9}, Case{20, 10}, Case{40, 0}}) {
    const int64_t w = 70, h = 50;
    CharPixels pic = filled(w, h, 0);
    // Each column has its own value, 1 + x, so the copied ink shows which source column it came
    // from. All inked rows are alike, and checking row 0 of the square is enough.
    for (int64_t y = 5; y < 45; ++y)
      for (int64_t x = 13; x < 13 + c.boxW; ++x) pic[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(1 + x);
    CharPicture sq = contentSearch(pic, w, h);
    ASSERT_EQ(sq.width, 40);
    ASSERT_EQ(sq.height, 40);
    for (int64_t x = 0; x < 40; ++x) {
      const bool ink = x >= c.left && x < c.left + c.boxW;
      EXPECT_EQ(sq.pixels[static_cast<size_t>(x)] != 0, ink) << c.boxW << " column " << x;
      if (ink) EXPECT_EQ(sq.pixels[static_cast<size_t>(x)], 1 + 13 + x - c.left);
    }
  }
  // Wider than high: padded above and below.
  CharPixels wide = filled(30, 10, 0);
  for (int64_t x = 0; x < 30; ++x) wide[static_cast<size_t>(4 * 30 + x)] = 200;
  CharPicture sq = contentSearch(wide, 30, 10);
  ASSERT_EQ(sq.width, 30);
  // One inked row in a square of 30 leaves 29 to share; the upper part gets 14, so the ink lands
  // in row 14.
  for (int64_t y = 0; y < 30; ++y) EXPECT_EQ(sq.pixels[static_cast<size_t>(y * 30)] != 0, y == 14) << y;
}

TEST(Prep, BinarizationThreshold) {
  CharPixels in{0, 1, 127, 128, 129, 200, 255};
  // 128 itself becomes blank and 129 is the first value to become ink.
  EXPECT_EQ(binarization(in, 7, 1), (CharPixels{0, 0, 0, 0, 255, 255, 255}));
}

TEST(Prep, FrameIsAlwaysBlank) {
  struct Case {
    int64_t w, h;
    CharNet net;
  };
  // Tall, wide, square and very narrow boxes of solid ink, spread over the three chains, so that
  // the content presses against the frame from different sides.
  for (Case c : {Case{30, 50, CharNet::kLetter}, Case{50, 30, CharNet::kHanzi}, Case{17, 17, CharNet::kDigit},
                 Case{3, 90, CharNet::kLetter}}) {
    CharPicture p = preparedPicture(c.net, kRange, filled(c.w, c.h, 230), c.w, c.h);
    ASSERT_EQ(p.pixels.size(), 128u * 128u);
    size_t ink = 0;
    for (int64_t y = 0; y < 128; ++y)
      for (int64_t x = 0; x < 128; ++x) {
        const uint8_t v = p.pixels[static_cast<size_t>(y * 128 + x)];
        ink += v != 0;
        // The frame is columns and rows 0, 1, 126 and 127.
        if (x < 2 || x > 125 || y < 2 || y > 125) EXPECT_EQ(v, 0) << c.w << "x" << c.h << " at " << x << "," << y;
      }
    // Without this a completely blank picture would satisfy the frame check.
    EXPECT_GT(ink, 0u) << c.w << "x" << c.h;
  }
}

TEST(Prep, BlankInputs) {
  // Under 2 x 2, no ink, a single ink pixel (letter and Hanzi chains), inconsistent sizes.
  struct Case {
    CharPixels pic;
    int64_t w, h;
    CharNet net;
  };
  CharPixels one = filled(9, 9, 0);
  // Index 40 is row 4, column 4, the centre of the 9 x 9 picture.
  one[40] = 255;
  // The last entry has 16 bytes but claims 5 x 4 = 20.
  const Case cases[] = {{filled(1, 5, 255), 1, 5, CharNet::kLetter},
                        {filled(5, 1, 255), 5, 1, CharNet::kDigit},
                        {{}, 0, 0, CharNet::kHanzi},
                        {filled(9, 9, 0), 9, 9, CharNet::kDigit},
                        {one, 9, 9, CharNet::kLetter},
                        {one, 9, 9, CharNet::kHanzi},
                        {filled(4, 4, 255), 5, 4, CharNet::kLetter}};
  for (const Case& c : cases) {
    CharPicture p = preparedPicture(c.net, kRange, c.pic, c.w, c.h);
    // Unusable input still yields a full 128 x 128 picture of zeros, so the caller never meets an
    // empty one here.
    ASSERT_EQ(p.pixels.size(), 128u * 128u) << c.w << "x" << c.h;
    EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(), [](uint8_t v) { return v == 0; })) << c.w << "x" << c.h;
  }
}

TEST(Prep, HorizontalStrokeIsAVerticalRunOfTheInput) {
  CharPixels pic = filled(128, 128, 0);
  for (int64_t x = 20; x < 60; ++x) pic[static_cast<size_t>(30 * 128 + x)] = 255;
  std::vector<double> in = regularization(pic, 128, 128);
  ASSERT_EQ(in.size(), 128u * 128u);
  for (int64_t i = 0; i < 128; ++i)
    for (int64_t j = 0; j < 128; ++j) {
      // Rows and columns change places on the way in: the pixel at column x, row y is found at x *
      // 128 + y. The network input therefore runs down the picture column by column.
      const bool ink = j == 30 && i >= 20 && i < 60;
      // Pixels are scaled to 0 or 1 and then shifted down by 0.3, so blank paper is -0.3 and not
      // 0.
      EXPECT_DOUBLE_EQ(in[static_cast<size_t>(i * 128 + j)], ink ? 1.0 - 0.3 : -0.3) << i << "," << j;
    }
}

TEST(Rotate, ZeroDegreesKeepsThePicture) {
  CharPixels pic(23 * 31);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>((i * 37) % 256);
  RotateResult r = rotateFloat(0, pic, 23, 31);
  EXPECT_EQ(r.width, 23.0f);
  EXPECT_EQ(r.height, 31.0f);
  // Turning by zero must be exact to the byte, with no smoothing and no shift. The varied values
  // would reveal either.
  EXPECT_EQ(r.pixels, pic);
  float rw = 0, rh = 0;
  calcRotatedSizeFloatAll(10, 20, 90, rw, rh);
  // Near and not equal, because the cosine of 90 degrees is not exactly 0 in floating point.
  EXPECT_NEAR(rw, 20, 1e-4);
  EXPECT_NEAR(rh, 10, 1e-4);
}

TEST(Rotate, SkewSearchTakesTheLowestAngleOnTies) {
  // A square inked only at its corners: its rotated ink box stays square.
  const int64_t s = 21;
  CharPixels pic = filled(s, s, 0);
  for (int64_t p : {int64_t{0}, s - 1, (s - 1) * s, s * s - 1}) pic[static_cast<size_t>(p)] = 255;
  float best = 1e9f;
  int bestAngle = 99, ties = 0;
  // Repeats the search by brute force over 91 angles in rising order. The strict comparison below
  // keeps the first of several equal values, which is the rule the real search must share.
  for (int a = -45; a <= 45; ++a) {
    RotateResult r = rotateFloat(static_cast<float>(a), pic, s, s);
    const float v =
        slopeValueCal(r.pixels, static_cast<int64_t>(r.width + 0.5f), static_cast<int64_t>(r.height + 0.5f));
    if (v < best) {
      best = v;
      bestAngle = a;
      ties = 1;
    } else if (v == best) {
      ++ties;
    }
  }
  // If no two angles tied, the comparison below could not tell the lowest-angle rule from any
  // other.
  ASSERT_GT(ties, 1) << "the fixture must tie";
  CharPicture got = skewCorrection(pic, s, s, 45);
  RotateResult want = rotateFloat(static_cast<float>(bestAngle), pic, s, s);
  EXPECT_EQ(got.pixels, want.pixels);
  EXPECT_EQ(bestAngle, -45);
  // A slanted bar is straightened: the winner is the rotation that makes it upright.
  CharPixels bar = filled(40, 40, 0);
  // The bar is 3 pixels wide and its left edge moves from column 11 in row 2 to column 30 in row
  // 37.
  for (int64_t y = 2; y < 38; ++y)
    for (int64_t k = 0; k < 3; ++k) bar[static_cast<size_t>(y * 40 + 10 + (y * 20) / 36 + k)] = 255;
  CharPicture straight = skewCorrection(bar, 40, 40, 45);
  // The value falls as the ink gets more upright, so less than half means a real correction and
  // not a rounding effect.
  EXPECT_LT(slopeValueCal(straight.pixels, straight.width, straight.height), slopeValueCal(bar, 40, 40) / 2);
}

TEST(Thinning, KeepsWhatIsAlreadyThin) {
  struct Case {
    const char* name;
    std::vector<const char*> rows;
  };
  // Lines one pixel wide in each direction, a lone pixel, a pair, and ink on the outermost ring:
  // thinning must return each unchanged, or strokes would break up or vanish.
  const Case cases[] = {
      {"isolated", {".....", "..#..", "....."}},
      {"horizontal", {".......", ".#####.", "......."}},
      {"vertical", {"...", ".#.", ".#.", ".#.", ".#.", "..."}},
      {"diagonal", {"......", ".#....", "..#...", "...#..", "....#.", "......"}},
      {"border", {"#####", "#...#", "#...#", "#####"}},
      {"two ends", {"......", ".##...", "......"}},
  };
  for (const Case& c : cases) {
    // The width is taken from the first row, so the rows of a case must have equal length.
    const int64_t h = static_cast<int64_t>(c.rows.size()), w = static_cast<int64_t>(std::string(c.rows[0]).size());
    CharPixels pic(static_cast<size_t>(w * h));
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        pic[static_cast<size_t>(y * w + x)] = c.rows[static_cast<size_t>(y)][x] == '#' ? 255 : 0;
    const CharPixels before = pic;
    thinning(pic, w, h);
    EXPECT_EQ(pic, before) << c.name;
  }
  // A thick bar thins to one pixel and keeps its length; the border ring is never touched.
  const int64_t w = 20, h = 9;
  CharPixels bar = filled(w, h, 0);
  // Ink along the top border, kept apart from the bar by two blank rows, to see that the outer
  // ring is left alone.
  for (int64_t x = 0; x < w; ++x) bar[static_cast<size_t>(x)] = 255;
  for (int64_t y = 3; y < 6; ++y)
    for (int64_t x = 3; x < 17; ++x) bar[static_cast<size_t>(y * w + x)] = 255;
  thinning(bar, w, h);
  for (int64_t x = 0; x < w; ++x) EXPECT_EQ(bar[static_cast<size_t>(x)], 255);
  // The bar spans columns 3 to 16, but its ends are left out, as thinning may shape them
  // differently. The count starts at row 1 to skip the inked border.
  for (int64_t x = 5; x < 15; ++x) {
    int col = 0;
    for (int64_t y = 1; y < h; ++y) col += bar[static_cast<size_t>(y * w + x)] != 0;
    // Exactly one: 0 would mean a gap in the line, and 2 or 3 that it is still thick.
    EXPECT_EQ(col, 1) << x;
  }
}

TEST(Recognisers, IncompleteNetworkGivesNothing) {
  CharPixels pic = filled(20, 30, 200);
  DigitalRecNet d;
  // Sets the shapes but loads no weights, so the network looks described and yet cannot run.
  setDigitalShapes(d);
  EXPECT_TRUE(DigitalRecog(d, pic, 20, 30).empty());
  // A null network is answered with an empty list too, just like one that is present but not
  // filled in.
  EXPECT_TRUE(CharacterRecog(std::shared_ptr<CharacterRecNet>(), pic, 20, 30).empty());
  HanziRecNet hz;
  EXPECT_TRUE(HanziRecog(hz, pic, 20, 30).empty());
}

}  // namespace
