#include "page_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "bands.h"

using namespace pw;

namespace {

class Filter : public ::testing::Test {
 protected:
  pw::MultiCaseNum multiCaseNum;  // the band count, as a run context holds it
};

// Pictures drawn as text: '.' is 0, any other character its own non-zero value.
GrayMatrix fromText(const std::vector<std::string>& rows) {
  GrayMatrix m;
  for (const auto& r : rows)
    for (char c : r) m.push_back(c == '.' ? 0 : 200);
  return m;
}
std::vector<std::string> toText(const GrayMatrix& m, int w) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < m.size(); i += w) {
    std::string r;
    for (int x = 0; x < w; ++x) r += m[i + x] ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

SrcMatrixInfo sideFromText(const std::vector<std::string>& rows) {
  SrcMatrixInfo s;
  s.SrcGrayMatrix = fromText(rows);
  s.Width = int(rows[0].size());
  s.Height = int(rows.size());
  return s;
}

// Reference of the 0/1 map: 1 within one pixel of an inner centre above 50.
GrayMatrix normalisedRef(const GrayMatrix& g, int w, int h) {
  GrayMatrix out(size_t(w) * h, 0);
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x)
      if (g[y * w + x] > 50)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) out[(y + dy) * w + x + dx] = 1;
  return out;
}

}  // namespace

TEST_F(Filter, IsolatedPixelsWithinOneBand) {
  multiCaseNum.set(1);
  struct Case {
    const char* name;
    std::vector<std::string> in, want;
  } cases[] = {
      {"lone pixel goes", {".....", ".....", "..#..", ".....", "....."}, {".....", ".....", ".....", ".....", "....."}},
      {"two touching pixels both go",
       {".......", ".......", "..##...", ".......", "......."},
       {".......", ".......", ".......", ".......", "......."}},
      {"diagonal pair goes",
       {".....", ".#...", "..#..", ".....", "....."},
       {".....", ".....", ".....", ".....", "....."}},
      {"row of three keeps its middle",
       {".......", ".......", ".###...", ".......", "......."},
       {".......", ".......", "..#....", ".......", "......."}},
      {"outer columns and rows pass",
       {"#....", "#...#", ".....", "....#", "..#.."},
       {"#....", "#...#", ".....", "....#", "..#.."}},
      {"L of three keeps its corner",
       {".....", ".#...", ".##..", ".....", "....."},
       {".....", ".#...", ".##..", ".....", "....."}},
  };
  for (const auto& c : cases) {
    SrcMatrixInfo side = sideFromText(c.in);
    GrayMatrix gray;
    RedMatrix red;
    PageSize size;
    ASSERT_EQ(imageBuildAndFilter(side, gray, red, size, multiCaseNum.get()), 0) << c.name;
    EXPECT_EQ(toText(gray, side.Width), c.want) << c.name;
    EXPECT_EQ(size.W, float(side.Width));
    EXPECT_EQ(size.H, float(side.Height));
  }
}

TEST_F(Filter, WideRowsMatchTheNeighbourRule) {
  // Sparse and dense random pages, widths around the 32-byte groups (also a row with no whole
  // group), bands starting anywhere; output bytes the rule does not set keep their value.
  std::mt19937 rng(17);
  for (int w : {3, 33, 34, 35, 66, 97, 130}) {
    for (int density : {3, 30, 70}) {
      const int h = 12;
      GrayMatrix in(size_t(w) * h);
      for (auto& v : in) v = int(rng() % 100) < density ? uint8_t(1 + rng() % 255) : 0;
      for (auto [from, to] : {std::pair{0, h}, std::pair{3, 9}}) {
        GrayMatrix out(in.size(), 0xAB), want(in.size(), 0xAB);
        imgFilterCase(out.data(), in.data(), from, to, w);
        for (int y = from + 1; y <= to - 2; ++y)
          for (int x = 1; x <= w - 2; ++x) {
            const size_t i = size_t(y) * w + x;
            if (in[i] == 0) continue;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) n += (dy || dx) && in[i + dy * w + dx] != 0;
            if (n >= 2) want[i] = in[i];
          }
        for (int y : {from, to - 1})
          for (int x = 0; x < w; ++x) want[size_t(y) * w + x] = in[size_t(y) * w + x];
        for (int y = from; y < to; ++y) {
          want[size_t(y) * w] = in[size_t(y) * w];
          want[size_t(y) * w + w - 1] = in[size_t(y) * w + w - 1];
        }
        EXPECT_EQ(out, want) << "width " << w << " density " << density << " rows " << from << ".." << to;
      }
    }
  }
}

TEST_F(Filter, BandBoundRowsPassUnfiltered) {
  // Height 10 in two bands: rows 0-4 and 5-9. Rows 4 and 5 are band edges.
  std::vector<std::string> in = {"......", "......", "......", "..#...", ".#....",
                                 "...#..", "......", "......", "......", "......"};
  multiCaseNum.set(2);
  SrcMatrixInfo side = sideFromText(in);
  GrayMatrix gray;
  RedMatrix red;
  PageSize size;
  ASSERT_EQ(imageBuildAndFilter(side, gray, red, size, multiCaseNum.get()), 0);
  // Row 3's pixel has one neighbour (row 4): it goes. Rows 4 and 5 pass as they are.
  std::vector<std::string> want = {"......", "......", "......", "......", ".#....",
                                   "...#..", "......", "......", "......", "......"};
  EXPECT_EQ(toText(gray, 6), want);
  // With one band every lone pixel goes.
  multiCaseNum.set(1);
  ASSERT_EQ(imageBuildAndFilter(side, gray, red, size, multiCaseNum.get()), 0);
  EXPECT_EQ(toText(gray, 6), std::vector<std::string>(10, "......"));
}

TEST_F(Filter, RedMaskFromPointsInsideThePage) {
  multiCaseNum.set(1);
  SrcMatrixInfo side = sideFromText({".....", ".....", ".....", "....."});
  // A cluster of three (kept), a lone point (goes), points at x = width and y = height
  // (skipped), and an odd trailing value (no pair).
  side.SrcRedAxis = {1, 1, 2, 1, 3, 1, 5, 1, 1, 4, 0, 3, 2};
  GrayMatrix gray;
  RedMatrix red;
  PageSize size;
  ASSERT_EQ(imageBuildAndFilter(side, gray, red, size, multiCaseNum.get()), 0);
  // Row 1: 1,2,3 set; filter keeps 2 (two neighbours); x=5 is outside; (0,3) sits in
  // column 0 and passes; (1,4) is outside.
  RedMatrix want(20, 0);
  want[1 * 5 + 2] = 255;
  want[3 * 5 + 0] = 255;
  EXPECT_EQ(red, want);

  SrcMatrixInfo lying = side;
  lying.Height = 5;  // matrix too small for the claimed size
  EXPECT_EQ(imageBuildAndFilter(lying, gray, red, size, multiCaseNum.get()), -1);
  EXPECT_TRUE(gray.empty());
}

TEST_F(Filter, CutAndPageChangeSize) {
  multiCaseNum.set(3);
  const int w = 100, h = 50;
  GrayMatrix g(w * h), r(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y * w + x] = uint8_t(x), r[y * w + x] = uint8_t(y);
  struct Case {
    int side, cut;
    int firstCol, cols;
    float newW;
  } cases[] = {{1, 10, 10, 90, 90.4f}, {2, 10, 0, 90, 90.4f}, {1, 0, 0, 100, 100.4f}, {2, 100, 0, 0, 0.4f}};
  for (const auto& c : cases) {
    GrayMatrix go;
    RedMatrix ro;
    PageSize ns;
    ASSERT_EQ(pageChangeSize(g, r, PageSize{100.4f, 50}, c.cut, c.side, go, ro, ns, multiCaseNum.get()), 0)
        << c.side << "/" << c.cut;
    EXPECT_NEAR(ns.W, c.newW, 1e-4);
    EXPECT_EQ(ns.W, 100.4f - float(c.cut));
    EXPECT_EQ(ns.H, 50.0f);
    ASSERT_EQ(go.size(), size_t(c.cols * h));
    ASSERT_EQ(ro.size(), go.size());
    for (int y = 0; y < h && c.cols; ++y) {
      EXPECT_EQ(go[y * c.cols], c.firstCol);
      EXPECT_EQ(go[y * c.cols + c.cols - 1], c.firstCol + c.cols - 1);
      EXPECT_EQ(ro[y * c.cols + c.cols - 1], y);
    }
  }
  GrayMatrix go;
  RedMatrix ro;
  PageSize ns;
  EXPECT_EQ(pageChangeSize(g, r, PageSize{100.4f, 50}, 101, 1, go, ro, ns, multiCaseNum.get()), -1);
  EXPECT_EQ(pageChangeSize(g, r, PageSize{100.4f, 50}, -1, 2, go, ro, ns, multiCaseNum.get()), -1);
  EXPECT_EQ(pageChangeSize(g, r, PageSize{100.4f, 60}, 1, 2, go, ro, ns, multiCaseNum.get()), -1);  // matrix too small
  EXPECT_EQ(matrixCutMain(g, r, w, h, 20, 10, go, ro, multiCaseNum.get()), -1);
  EXPECT_EQ(matrixCutMain(g, r, w, h, 0, 101, go, ro, multiCaseNum.get()), -1);
  EXPECT_EQ(matrixCutMain(g, RedMatrix(10), w, h, 0, 10, go, ro, multiCaseNum.get()), -1);
  ASSERT_EQ(matrixCutMain(g, r, w, h, 30, 30, go, ro, multiCaseNum.get()), 0);
  EXPECT_TRUE(go.empty());
}

TEST_F(Filter, NormalisationEdgeCases) {
  multiCaseNum.set(4);
  const int w = 10, h = 10;
  auto at = [&](int x, int y, uint8_t v) {
    GrayMatrix g(w * h, 0);
    g[y * w + x] = v;
    return g;
  };
  GrayMatrix out;
  ASSERT_EQ(pageNormalization(at(5, 5, 51), w, h, out, multiCaseNum.get()), 0);
  GrayMatrix want(w * h, 0);
  for (int y = 4; y <= 6; ++y)
    for (int x = 4; x <= 6; ++x) want[y * w + x] = 1;
  EXPECT_EQ(out, want);
  ASSERT_EQ(pageNormalization(at(5, 5, 50), w, h, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out, GrayMatrix(w * h, 0));
  ASSERT_EQ(pageNormalization(at(5, 0, 255), w, h, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out, GrayMatrix(w * h, 0));
  ASSERT_EQ(pageNormalization(at(9, 5, 255), w, h, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out, GrayMatrix(w * h, 0));
  // A centre in row 1 marks row 0 too.
  ASSERT_EQ(pageNormalization(at(1, 1, 255), w, h, out, multiCaseNum.get()), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2 * w + 2], 1);
  EXPECT_EQ(pageNormalization(GrayMatrix(5), w, h, out, multiCaseNum.get()), -1);
}

TEST_F(Filter, NormalisationWritesEveryByteOfAFilledRoom) {
  // The map is made in the room the output has: bytes an earlier page left there never show,
  // on pages with and without centres, in rooms larger and smaller than the map.
  multiCaseNum.set(3);
  std::mt19937 rng(23);
  for (auto [w, h] : {std::pair{70, 9}, std::pair{33, 4}, std::pair{2, 5}, std::pair{131, 2}}) {
    GrayMatrix g(size_t(w) * h);
    for (auto& v : g) v = rng() % 9 == 0 ? uint8_t(51 + rng() % 200) : 0;
    for (size_t room : {size_t(0), size_t(w) * h, size_t(w) * h * 3, size_t(w) * h / 2}) {
      GrayMatrix out(room, 0xCD);
      ASSERT_EQ(pageNormalization(g, w, h, out, multiCaseNum.get()), 0);
      EXPECT_EQ(out, normalisedRef(g, w, h)) << w << "x" << h << " room " << room;
    }
  }
}

TEST_F(Filter, NormalisationDoesNotDependOnBands) {
  std::mt19937 rng(7);
  // Dense and sparse centres on rows shorter and longer than the sixteen bytes passed over
  // at a time, centres at the last inner column included.
  for (auto [w, h, every] : {std::tuple{17, 23, 40}, std::tuple{3, 3, 40}, std::tuple{9, 2, 40}, std::tuple{40, 31, 40},
                             std::tuple{18, 9, 7}, std::tuple{101, 19, 300}, std::tuple{67, 12, 3}}) {
    GrayMatrix g(size_t(w) * h);
    for (auto& v : g) v = (rng() % every == 0) ? uint8_t(51 + rng() % 200) : uint8_t(rng() % 51);
    for (int y = 1; y < h - 1; y += 3) g[size_t(y) * w + w - 2] = 51;
    GrayMatrix ref = normalisedRef(g, w, h);
    for (int bands : {1, 2, 3, 5, 8, h}) {
      multiCaseNum.set(bands);
      GrayMatrix out;
      ASSERT_EQ(pageNormalization(g, w, h, out, multiCaseNum.get()), 0);
      EXPECT_EQ(out, ref) << w << "x" << h << " bands " << bands;
    }
  }
}

TEST(WhitePaper, TwentyIsBlankTwentyOneIsNot) {
  GrayMatrix m(30 * 20, 0);
  for (int i = 0; i < 20; ++i) m[i * 7] = 1;
  EXPECT_TRUE(whitePaperCheck(m, PageSize{30, 20}));
  m[599] = 3;
  EXPECT_FALSE(whitePaperCheck(m, PageSize{30, 20}));
  // Only the first rows of the stated size count.
  EXPECT_TRUE(whitePaperCheck(m, PageSize{30, 19.4f}));
  // A matrix shorter than its size is counted as far as it goes.
  EXPECT_TRUE(whitePaperCheck(GrayMatrix(5, 9), PageSize{100, 100}));
}
