// Layer operations: the worked examples, borders, softmax and sigmoid, and single layers against
// the oracle's exact values.

#include <gtest/gtest.h>

#include <cmath>

#include "nn_layers.h"
#include "nn_params.h"
#include "nn_test_support.h"
#include "seeded.h"

namespace {

using namespace nntest;
using V = std::vector<double>;

TEST(Convolution, ThreeByOneKernelRunsDownTheColumn) {
  // 3 x 3 picture, 1 at column 1, row 1; kernel file 1, 2, 3 of shape [3, 1, 1, 1].
  const V pic{0, 0, 0, 0, 1, 0, 0, 0, 0};
  const V kernel = pw::para2Matrix4D({1, 2, 3}, {3, 1, 1, 1});
  // The kernel is applied unflipped: row 0 meets the 1 through its lower tap, weight 3, row 1
  // through the middle one and row 2 through the upper one. Values run column by column, so column
  // 1 is entries 3 to 5.
  EXPECT_EQ(pw::conv2dNew(pic, kernel, {0}, {3, 3, 1}, {3, 1, 1, 1}, {1}), (V{0, 0, 0, 3, 2, 1, 0, 0, 0}));
  // conv2dNew2 takes width before height where conv2dNew takes height first; a square picture
  // gives both the same shape.
  EXPECT_EQ(pw::conv2dNew2(pic, kernel, {0}, {3, 3, 1}, {3, 1, 1, 1}, {1}), (V{0, 0, 0, 3, 2, 1, 0, 0, 0}));
  // The same numbers as a 1 x 3 kernel run along the row: columns 0, 1, 2 of row 1 get 3, 2, 1.
  const V across = pw::para2Matrix4D({1, 2, 3}, {1, 3, 1, 1});
  EXPECT_EQ(pw::conv2dNew2(pic, across, {0}, {3, 3, 1}, {1, 3, 1, 1}, {1}), (V{0, 3, 0, 0, 2, 0, 0, 1, 0}));
}

TEST(Convolution, BorderUsesOnlyTheTapsInside) {
  // All ones through an all-ones 3 x 3 kernel: 4 taps at corners, 6 along edges, 9 inside;
  // bias 0.5; 4 columns of 3 rows.
  const V ones(12, 1.0);
  const V out = pw::conv2dNew2(ones, V(9, 1.0), {0.5}, {4, 3, 1}, {3, 3, 1, 1}, {1});
  // Column by column: column 0 rows 0..2, column 1, ...
  EXPECT_EQ(out, (V{4.5, 6.5, 4.5, 6.5, 9.5, 6.5, 6.5, 9.5, 6.5, 4.5, 6.5, 4.5}));
  // Negative sums become zero.
  const V neg = pw::conv2dNew2(ones, V(9, -1.0), {0.5}, {4, 3, 1}, {3, 3, 1, 1}, {1});
  // The bias joins the sum before the clamp: a corner is -4 + 0.5 = -3.5 and gives 0, where
  // clamping first would leave 0.5.
  EXPECT_EQ(neg, V(12, 0.0));
}

// A refused call returns an empty vector. In the first case a 3 x 4 shape needs 12 picture values
// and gets 9.
TEST(Convolution, MismatchedArgumentsAreRefused) {
  const V pic(9, 1.0);
  EXPECT_TRUE(pw::conv2dNew(pic, V(9, 1.0), {0}, {3, 4, 1}, {3, 3, 1, 1}, {1}).empty());      // picture too short
  EXPECT_TRUE(pw::conv2dNew(pic, V(8, 1.0), {0}, {3, 3, 1}, {3, 3, 1, 1}, {1}).empty());      // kernel too short
  EXPECT_TRUE(pw::conv2dNew(pic, V(9, 1.0), {}, {3, 3, 1}, {3, 3, 1, 1}, {1}).empty());       // no bias
  EXPECT_TRUE(pw::conv2dNew(pic, V(18, 1.0), {0, 0}, {3, 3, 1}, {3, 3, 2, 1}, {1}).empty());  // channels
  EXPECT_TRUE(pw::conv2dNew(pic, V(9, 1.0), {0}, {3}, {3, 3, 1, 1}, {1}).empty());
  // The shape given is the output's: 2 x 2 with s = 2 needs 16 input values, one more than here.
  EXPECT_TRUE(pw::poolMaxNew(V(15, 1.0), {2, 2, 1}, 2).empty());
  EXPECT_TRUE(pw::denseLayer(V(3, 1.0), V(5, 1.0), V(2, 0.0), {3, 2}, false).empty());
}

TEST(Pooling, KeepsTheFirstOfEqualsAndTheLargest) {
  // 4 columns of 2 rows, s = 2: windows are columns 0-1 and 2-3.
  const V in{1, 5, 3, 2, -1, -3, -2, -1};
  // The first window holds 1, 5, 3, 2 and gives 5. The second holds only negatives and must give
  // -1, which a maximum started from 0 would miss.
  EXPECT_EQ(pw::poolMaxNew2(in, {2, 1, 1}, 2), (V{5, -1}));
  EXPECT_EQ(pw::poolMaxNew(in, {1, 2, 1}, 2), (V{5, -1}));
}

TEST(Softmax, LargeValuesEqualValuesAndSigmoid) {
  // exp(1000) overflows a double, so the result stays finite only if the inputs are taken relative
  // to the largest: the terms become 1, 1/e, 1/e^2 and 1, whose sum is the 2 + e1 + e2 below.
  const V p = pw::softmax({1000, 999, 998, 1000});
  ASSERT_EQ(p.size(), 4u);
  for (double x : p) EXPECT_TRUE(std::isfinite(x));
  EXPECT_EQ(p[0], p[3]);
  const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
  EXPECT_NEAR(p[0], 1.0 / (2 + e1 + e2), 1e-15);
  EXPECT_NEAR(p[0] + p[1] + p[2] + p[3], 1.0, 1e-15);
  EXPECT_EQ(pw::softmax({-1000, -1000}), (V{0.5, 0.5}));
  EXPECT_EQ(pw::sigmoid({0})[0], 0.5);
  EXPECT_EQ(pw::sigmoid({800, -800}), (V{1.0, 0.0}));
}

TEST(Dense, BiasFirstThenInputsInOrder) {
  // weight(o, i) at o * nin + i; relu only when asked.
  const V w{1, 2, 3, -1, -2, -3};
  // Output 0 is 0.5 + 1 + 2 + 3 = 6.5 and output 1 is 0.5 - 6 = -5.5, which relu turns into 0 in
  // the next call.
  EXPECT_EQ(pw::denseLayer({1, 1, 1}, w, {0.5, 0.5}, {3, 2}, false), (V{6.5, -5.5}));
  EXPECT_EQ(pw::denseLayer({1, 1, 1}, w, {0.5, 0.5}, {3, 2}, true), (V{6.5, 0}));
}

// ---- Against the oracle, exactly ----

class OracleLayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { golden_ = readGolden("layers.txt"); }
  static const V& golden(const std::string& name) { return golden_.at(name); }
  static inline std::map<std::string, V> golden_;
};

TEST_F(OracleLayers, ConvolutionBothVariants) {
  const int64_t C = 3, H = 5, W = 7;
  const V pic = toWorking(fixture(kGoldenSeed, 200, C * H * W, 1024), C, H, W);
  const V kernel = pw::para2Matrix4D(fixture(kGoldenSeed, 201, 3 * 3 * 3 * 4, 512), {3, 3, 3, 4});
  const V bias = fixture(kGoldenSeed, 202, 4, 256);
  // Exact comparison works because fixture values are multiples of 1/1024: products are multiples
  // of 2^-20, and these small sums fit a double without rounding, whatever the order of adding.
  EXPECT_EQ(toNatural(pw::conv2dNew(pic, kernel, bias, {H, W, C}, {3, 3, 3, 4}, {4}), 4, H, W), golden("conv3x3"));
  EXPECT_EQ(toNatural(pw::conv2dNew2(pic, kernel, bias, {W, H, C}, {3, 3, 3, 4}, {4}), 4, H, W), golden("conv3x3"));
}

TEST_F(OracleLayers, OneByThreeAndThreeByOneDiffer) {
  const int64_t C = 2, H = 4, W = 6;
  const V pic = toWorking(fixture(kGoldenSeed, 203, C * H * W, 1024), C, H, W);
  const V k13 = pw::para2Matrix4D(fixture(kGoldenSeed, 204, 1 * 3 * 2 * 3, 512), {1, 3, 2, 3});
  const V k31 = pw::para2Matrix4D(fixture(kGoldenSeed, 206, 3 * 1 * 2 * 3, 512), {3, 1, 2, 3});
  const V b13 = fixture(kGoldenSeed, 205, 3, 256), b31 = fixture(kGoldenSeed, 207, 3, 256);
  const V out13 = pw::conv2dNew2(pic, k13, b13, {W, H, C}, {1, 3, 2, 3}, {3});
  const V out31 = pw::conv2dNew2(pic, k31, b31, {W, H, C}, {3, 1, 2, 3}, {3});
  EXPECT_EQ(toNatural(out13, 3, H, W), golden("conv1x3"));
  EXPECT_EQ(toNatural(out31, 3, H, W), golden("conv3x1"));
  // The same kernel numbers read as the other orientation give another result.
  const V swapped = pw::conv2dNew2(pic, k13, b13, {W, H, C}, {3, 1, 2, 3}, {3});
  // Both shapes count 18 weights, so the length does not reveal the swap; only the values do.
  EXPECT_NE(toNatural(swapped, 3, H, W), golden("conv1x3"));
}

TEST_F(OracleLayers, PoolingDenseAndFlattening) {
  const V pool = toWorking(fixture(kGoldenSeed, 208, 2 * 6 * 8, 1024), 2, 6, 8);
  // 6 rows by 8 columns pool to 3 by 4, given height first here and width first in the next call.
  EXPECT_EQ(toNatural(pw::poolMaxNew(pool, {3, 4, 2}, 2), 2, 3, 4), golden("pool2"));
  EXPECT_EQ(toNatural(pw::poolMaxNew2(pool, {4, 3, 2}, 2), 2, 3, 4), golden("pool2"));

  const V x = fixture(kGoldenSeed, 209, 37, 1024);
  const V w = pw::para2Matrix2D(fixture(kGoldenSeed, 210, 37 * 11, 512), {37, 11});
  EXPECT_EQ(pw::denseLayer(x, w, fixture(kGoldenSeed, 211, 11, 256), {37, 11}, false), golden("dense"));

  const V act = toWorking(fixture(kGoldenSeed, 212, 3 * 2 * 4, 1024), 3, 2, 4);
  // Compared without toNatural, since the order that flattening produces is itself under test. The
  // sizes go in as width, height, channels.
  EXPECT_EQ(pw::flattenPooled(act, 4, 2, 3), golden("flatten"));
}

// Reduces a large output to two numbers. The plain sum misses reordering; the second sum, with
// weights 1 to 7 repeating, changes when two different values swap places, unless they lie a
// multiple of 7 apart. {2, 3} gives 5 and 8, {3, 2} gives 5 and 7.
V digest(const V& natural) {
  double sum = 0, weighted = 0;
  for (size_t j = 0; j < natural.size(); ++j) {
    sum += natural[j];
    weighted += natural[j] * static_cast<double>(j % 7 + 1);
  }
  return {sum, weighted};
}

TEST_F(OracleLayers, FirstConvolutionOfTheDigitAndEnglishNetworks) {
  using pw::nnkit::Net;
  const V dk = pw::para2Matrix4D(pw::nnkit::seededValues(Net::kDigit, kGoldenSeed, 0), {3, 3, 1, 16});
  const V digit =
      pw::conv2dNew(pw::nnkit::seededPicture(Net::kDigit, kGoldenSeed, 0), dk,
                    pw::nnkit::seededValues(Net::kDigit, kGoldenSeed, 1), {128, 128, 1, 124, 124}, {3, 3, 1, 16}, {16});
  // The output has 16 x 128 x 128 = 262144 values. The digest depends on their order, so the
  // conversion to natural order has to come first.
  EXPECT_EQ(digest(toNatural(digit, 16, 128, 128)), golden("digit_conv1_digest"));

  const V ek = pw::para2Matrix4D(pw::nnkit::seededValues(Net::kEnglish, kGoldenSeed, 0), {1, 3, 1, 32});
  const V english = pw::conv2dNew2(pw::nnkit::seededPicture(Net::kEnglish, kGoldenSeed, 0), ek,
                                   pw::nnkit::seededValues(Net::kEnglish, kGoldenSeed, 1), {128, 32, 1, 128, 32},
                                   {1, 3, 1, 32}, {32});
  EXPECT_EQ(digest(toNatural(english, 32, 32, 128)), golden("english_conv1x3_digest"));
}

}  // namespace
