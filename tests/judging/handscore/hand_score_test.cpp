// The hand-written score judge through a scripted digit recogniser: the boxes, the teacher's
// ink, the floor, the digit limits, the score and its cap, and the box picture handed over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "char_checks.h"
#include "hand_score.h"
#include "layout.h"
#include "model_tables.h"
#include "pic_correct.h"
#include "run_para.h"
#include "settings.h"

using namespace pw;

namespace {

constexpr uint16_t kStartX = 30, kStartY = 20;
const std::string kNumber = "5";

// One 200-DPI page (200 x 200) whose layout points (x, y) lie at (x - dx, y - dy).
struct Page {
  int64_t w = 200, h = 200, dx = 6, dy = 4;
  PicCorrectResult c;
  std::map<int, PageSize> src{{0, PageSize{200, 200}}};
  HwModelInfo model;
  HwAxisInfo layout;
  SystemParaInfo para;
  SystemConstantInfo constant;
  SheetContext context;  // the run context's part that the sheets share
  float zx = 1, zy = 1;

  Page() {
    c.GrayMatrix200DPI[0] = GrayMatrix(static_cast<size_t>(w * h), 0);
    c.RedMatrix200DPI[0] = RedMatrix(static_cast<size_t>(w * h), 0);
    c.Range200DPI[0] = PageSize{static_cast<float>(w), static_cast<float>(h)};
    c.Start[0] = {kStartX - dx, kStartY - dy};
    model.model_startPoint[0][0] = StartPoint{kStartX, kStartY};
  }
  // Red teacher's ink (dark too) over page pixels x0..x1 by y0..y1.
  void red(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v = 200) {
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) {
        c.RedMatrix200DPI[0][static_cast<size_t>(y * w + x)] = 255;
        c.GrayMatrix200DPI[0][static_cast<size_t>(y * w + x)] = v;
      }
  }
  // n red pixels in a column-major run starting at page pixel (x, y), 7 rows high.
  void redCount(int64_t x, int64_t y, int n) {
    for (int i = 0; i < n; ++i) red(x + i / 7, y + i % 7, x + i / 7, y + i % 7);
  }
};

// Layout boxes: tens, units and half point, each 40 x 40 layout pixels (zoom 1: page pixels
// 34..73 and so on, less the dx/dy shift).
const std::vector<int64_t> kTens{0, 40, 30, 79, 69}, kUnits{0, 90, 30, 129, 69}, kHalf{0, 140, 30, 179, 69};
// The centre of a layout box on the page at zoom 1 (shift 6, 4).
int64_t cx(const std::vector<int64_t>& b) { return (b[1] + b[3]) / 2 - 6; }
int64_t cy(const std::vector<int64_t>& b) { return (b[2] + b[4]) / 2 - 4; }

// Scores with the best class d.
std::vector<double> best(int d, int second = -1) {
  std::vector<double> v(10, 0.05);
  v[static_cast<size_t>(d)] = 0.9;
  if (second >= 0) v[static_cast<size_t>(second)] = 0.5;
  return v;
}

// The scripted recogniser: one reply per call, in call order; records what it was shown.
struct Script {
  std::vector<std::vector<double>> replies;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::pair<int64_t, int64_t>> sizes;
  RecogniserFn fn() {
    return [this](const NetworkStore&, const CharPixels& p, int64_t w, int64_t h) {
      pictures.push_back(p);
      sizes.emplace_back(w, h);
      const size_t i = pictures.size() - 1;
      return i < replies.size() ? replies[i] : std::vector<double>{};
    };
  }
};

SubjectResultInfo run(Page& p, const subAxisInfo& sub, const RecogniserFn& rec) {
  static const std::string answer, key = "k";
  const SheetPages pages{p.c, p.src};
  const QuestionInputs q{answer,   kNumber, key,  80,     pages,      sub,      p.model,
                         p.layout, p.zx,    p.zy, p.para, p.constant, p.context};
  SubjectResultInfo r;
  r.RecResult = List<int64_t>{7, 7};
  r.GridDetail = List<JudgeGridInfo>{JudgeGridInfo{}};
  handWriteCase(q, r, rec);
  return r;
}

void expectMarkNone(const SubjectResultInfo& r, const std::string& name) {
  ASSERT_EQ(r.RedMark.size(), 1u) << name;
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkNone) << name;
  EXPECT_EQ(r.RedMark[0].PageName, 0) << name;
  EXPECT_TRUE(r.RedMark[0].XYPosition.empty() && !r.RedMark[0].XYPosition.isNull()) << name;
  EXPECT_TRUE(r.GridDetail.empty() && !r.GridDetail.isNull()) << name;
}

struct Box {
  std::vector<int64_t> at;
  int ink;  // red pixels at the box centre
};

struct Case {
  std::string name;
  float full;
  std::vector<std::vector<int64_t>> rows;
  std::vector<Box> inked;
  std::vector<std::vector<double>> replies;
  int64_t penMode;
  float score;
  std::vector<int64_t> rec;
  size_t calls;
};

std::vector<int64_t> cat(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(HandScore, EdgeCasesThroughScriptedRecogniser) {
  const std::vector<Case> cases = {
      {"no boxes", 7.5f, {}, {}, {}, 0, 7.5f, {-1}, 0},
      {"short row 0 is no box", 7.5f, {{0, 90, 30, 129}}, {{kUnits, 40}}, {best(3)}, 0, 7.5f, {-1}, 0},
      {"one box is units", 8, {kUnits}, {{kUnits, 40}}, {best(6)}, 0, 6, {}, 1},
      {"20 ink pixels read -1", 8, {kUnits}, {{kUnits, 20}}, {best(6)}, 0, 8, {-1}, 0},
      {"21 ink pixels are read", 8, {kUnits}, {{kUnits, 21}}, {best(6)}, 0, 6, {}, 1},
      {"full 8 keeps units to 0..8", 8, {kUnits}, {{kUnits, 40}}, {best(9, 3)}, 0, 3, {}, 1},
      {"7.5: units 7 and half 5",
       7.5f,
       {kUnits, kHalf},
       {{kUnits, 40}, {kHalf, 40}},
       {best(8, 7), best(5)},
       0,
       7.5f,
       {},
       2},
      {"7: 7.5 is cut to 7", 7, {kUnits, kHalf}, {{kUnits, 40}, {kHalf, 40}}, {best(7), best(5)}, 0, 7, {}, 2},
      {"15: 19 is cut", 15, {cat(kTens, kUnits)}, {{kTens, 40}, {kUnits, 40}}, {best(1), best(9)}, 0, 15, {}, 2},
      {"25: tens 0..2", 25, {cat(kTens, kUnits)}, {{kTens, 40}, {kUnits, 40}}, {best(3, 2), best(4)}, 0, 24, {}, 2},
      {"tens 0 alone", 25, {cat(kTens, kUnits), kHalf}, {{kTens, 40}}, {best(0)}, 0, 0, {}, 1},
      {"ten-way tie gives 0", 8, {kUnits}, {{kUnits, 40}}, {std::vector<double>(10, 0.1)}, 0, 0, {}, 1},
      {"half digit 0 adds nothing", 8, {kUnits, kHalf}, {{kUnits, 40}, {kHalf, 40}}, {best(3), best(0)}, 0, 3, {}, 2},
      {"half digit alone", 8, {kUnits, kHalf}, {{kHalf, 40}}, {best(5)}, 0, 0.5f, {}, 1},
      {"pen mode 2 has no ink", 8, {kUnits}, {{kUnits, 40}}, {best(3)}, 2, 8, {-1}, 0},
      {"pen mode 1 reads any ink", 8, {kUnits}, {{kUnits, 40}}, {best(4)}, 1, 4, {}, 1},
      {"box on a page the sheet lacks", 8, {{3, 90, 30, 129, 69}}, {{kUnits, 40}}, {best(4)}, 0, 8, {-1}, 0},
      {"no scores: network not loaded", 8, {kUnits, kHalf}, {{kUnits, 40}, {kHalf, 40}}, {}, 0, 8, {-1}, 2},
  };
  for (const Case& k : cases) {
    Page p;
    p.constant.RedPenMode = k.penMode;
    for (const Box& b : k.inked) p.redCount(cx(b.at) - 3, cy(b.at) - 3, b.ink);
    subAxisInfo sub;
    sub.subScore = k.full;
    sub.subCheckCellsAxis = k.rows;
    Script s;
    s.replies = k.replies;
    const SubjectResultInfo r = run(p, sub, s.fn());
    EXPECT_FLOAT_EQ(r.ScoreResult, k.score) << k.name;
    EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()), k.rec) << k.name;
    EXPECT_EQ(s.pictures.size(), k.calls) << k.name;
    expectMarkNone(r, k.name);
  }
}

TEST(HandScore, DigitLimitsSaturate) {
  EXPECT_EQ(tensDigitLimit(25), 3);
  EXPECT_EQ(tensDigitLimit(7.5f), 1);
  EXPECT_EQ(unitsDigitLimit(7.5f), 8);
  EXPECT_EQ(unitsDigitLimit(15), 10);
  EXPECT_EQ(unitsDigitLimit(-3), -2);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(tensDigitLimit(inf), std::numeric_limits<int64_t>::max() / 10 + 1);
  EXPECT_EQ(tensDigitLimit(-inf), std::numeric_limits<int64_t>::min() / 10 + 1);
  EXPECT_EQ(tensDigitLimit(1e30f), std::numeric_limits<int64_t>::max() / 10 + 1);
  EXPECT_EQ(tensDigitLimit(nan), 1);
  EXPECT_EQ(unitsDigitLimit(nan), 10);
  EXPECT_EQ(unitsDigitLimit(-inf), std::numeric_limits<int64_t>::min() + 1);
}

// The picture the recogniser gets is the box cut at the page's shift and zoom, with only the
// 3 x 3 neighbourhoods of the teacher's ink, cleaned and stretched.
TEST(HandScore, BoxPictureAtShiftAndZoom) {
  for (int64_t mode : {0, 1}) {
    Page p;
    p.zx = 1.5f;
    p.zy = 0.75f;
    p.constant.RedPenMode = mode;
    // Box layout 90..129 x 30..69: page left trunc(0.5 + 84 * 1.5) = 126, right
    // trunc(0.5 + 123 * 1.5) = 185, top trunc(0.5 + 26 * 0.75) = 20, bottom trunc(0.5 + 65 * 0.75) = 49.
    const int64_t left = 126, right = 185, top = 20, bottom = 49, W = right - left + 1, H = bottom - top + 1;
    // Grey surroundings (not ink in mode 0; in mode 1 only inside the margin counts).
    auto& g = p.c.GrayMatrix200DPI[0];
    for (int64_t y = 0; y < p.h; ++y)
      for (int64_t x = 0; x < p.w; ++x) g[static_cast<size_t>(y * p.w + x)] = 0;
    p.red(150, 30, 153, 38, 180);                      // a 4 x 9 stroke inside the box
    g[static_cast<size_t>(29 * p.w + 151)] = 90;       // a neighbour that is not ink in mode 0
    p.red(left + 1, top + 1, left + 2, top + 1, 250);  // inside the margin: never ink
    std::vector<uint8_t> raw(static_cast<size_t>(W * H), 0);
    const int64_t m = mode == 0 ? 4 : 8;
    for (int64_t y = top + m; y <= bottom - m; ++y)
      for (int64_t x = left + m; x <= right - m; ++x) {
        const bool ink = mode == 0 ? p.c.RedMatrix200DPI[0][static_cast<size_t>(y * p.w + x)] != 0
                                   : g[static_cast<size_t>(y * p.w + x)] != 0;
        if (!ink) continue;
        for (int64_t ny = y - 1; ny <= y + 1; ++ny)
          for (int64_t nx = x - 1; nx <= x + 1; ++nx)
            raw[static_cast<size_t>((ny - top) * W + nx - left)] = g[static_cast<size_t>(ny * p.w + nx)];
      }
    // The hand-made expectation at two places: the stroke and its grey neighbour are in.
    ASSERT_EQ(raw[static_cast<size_t>((29 - top) * W + 151 - left)], 90);
    ASSERT_EQ(raw[static_cast<size_t>(1 * W + 1)], 0);
    CharPixels work = raw, fresh;
    CharPixels& expected = gridFilter(work, {W, H}, 0, 0.8f, fresh);
    stretchInk(expected, inkLevelByCount(expected));

    subAxisInfo sub;
    sub.subScore = 8;
    sub.subCheckCellsAxis = {kUnits};
    Script s;
    s.replies = {best(2)};
    const SubjectResultInfo r = run(p, sub, s.fn());
    ASSERT_EQ(s.pictures.size(), 1u) << mode;
    EXPECT_EQ(s.sizes[0], std::make_pair(W, H)) << mode;
    EXPECT_EQ(s.pictures[0], expected) << mode;
    EXPECT_FLOAT_EQ(r.ScoreResult, 2) << mode;
  }
}

// Boxes at and past the page edge read only the page's pixels and never fault.
TEST(HandScore, BoxesAtAndPastThePageEdge) {
  // The last number: whether the box holds enough ink on the page to be read.
  const std::vector<std::vector<int64_t>> boxes = {
      {0, 180, 160, 245, 230, 1},    // over the right and bottom edges
      {0, -40, -30, 20, 30, 1},      // over the left and top edges
      {0, 500, 500, 560, 560, 0},    // wholly outside
      {0, 6, 4, 205, 203, 1},        // the whole page, edge to edge
      {0, 6, 4, 100000, 100000, 0},  // larger than any page: no box
  };
  for (auto b : boxes) {
    const bool inside = b[5] != 0;
    b.pop_back();
    Page p;
    // Ink in every page corner region.
    p.red(0, 0, 12, 12);
    p.red(187, 187, 199, 199);
    subAxisInfo sub;
    sub.subScore = 8;
    sub.subCheckCellsAxis = {b};
    Script s;
    s.replies = {best(5)};
    const SubjectResultInfo r = run(p, sub, s.fn());
    EXPECT_EQ(s.pictures.size(), inside ? 1u : 0u) << b[1];
    EXPECT_FLOAT_EQ(r.ScoreResult, inside ? 5 : 8) << b[1];
    expectMarkNone(r, std::to_string(b[1]));
  }
}

// A picture gridFilter empties reads -1 without a recogniser call.
TEST(HandScore, FilteredEmptyPictureReadsMinusOne) {
  Script s;
  s.replies = {best(4)};
  SystemParaInfo para;
  std::vector<uint8_t> faint(40 * 40, 0);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) faint[static_cast<size_t>(y * 40 + x)] = 30;  // lighter than 80
  EXPECT_EQ(digitalDistinguish(10, faint, {40, 40}, para, s.fn()), -1);
  EXPECT_TRUE(s.pictures.empty());
  std::vector<uint8_t> dark(40 * 40, 0);
  for (int y = 10; y < 30; ++y)
    for (int x = 15; x < 22; ++x) dark[static_cast<size_t>(y * 40 + x)] = 200;
  EXPECT_EQ(digitalDistinguish(10, dark, {40, 40}, para, s.fn()), 4);
  s.replies.push_back(best(7, 1));
  EXPECT_EQ(digitalDistinguish(3, dark, {40, 40}, para, s.fn()), 1);    // 7 is past the limit
  EXPECT_EQ(digitalDistinguish(10, dark, {40, 40}, para, s.fn()), -1);  // no scores
}

// Without a loaded digit network every box reads -1 and the question gets full marks; the
// question reaches this judge through subJudge as judge type 12.
TEST(HandScore, UnloadedNetworkGivesFullMarks) {
  Page p;
  p.redCount(cx(kUnits) - 3, cy(kUnits) - 3, 40);
  p.redCount(cx(kTens) - 3, cy(kTens) - 3, 40);
  subAxisInfo sub;
  sub.SubCorrectType = HandWrite;
  sub.subScore = 25;
  sub.subCheckCellsAxis = {cat(kTens, kUnits)};
  static const std::string answer, key = "k";
  const SheetPages pages{p.c, p.src};
  const QuestionInputs q{answer,   kNumber, key,  80,     pages,      sub,      p.model,
                         p.layout, 1.0f,    1.0f, p.para, p.constant, p.context};
  testing::internal::CaptureStdout();
  const SubjectResultInfo r = subJudge(q);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.JudgeType, HandWrite);
  EXPECT_FLOAT_EQ(r.ScoreResult, 25);
  EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()), std::vector<int64_t>{-1});
  expectMarkNone(r, "unloaded");
  size_t lines = 0;
  for (size_t at = log.find("DigitalNNPara"); at != std::string::npos; at = log.find("DigitalNNPara", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
}

// The margin of each pen mode: a run of 21 ink pixels on the first and last scanned column is
// read, one column further out it is not.
TEST(HandScore, PenModeMargins) {
  // kUnits at zoom 1 lies at page columns 84..123 and rows 26..65.
  const int64_t left = 84, right = 123, top = 26;
  for (int64_t mode : {0, 1}) {
    const int64_t m = mode == 0 ? 4 : 8;
    for (int64_t x : {left + m, right - m, left + m - 1, right - m + 1}) {
      Page p;
      p.constant.RedPenMode = mode;
      p.red(x, top + m, x, top + m + 20);
      subAxisInfo sub;
      sub.subScore = 8;
      sub.subCheckCellsAxis = {kUnits};
      Script s;
      s.replies = {best(6)};
      const SubjectResultInfo r = run(p, sub, s.fn());
      const bool in = x >= left + m && x <= right - m;
      EXPECT_EQ(s.pictures.size(), in ? 1u : 0u) << mode << " " << x;
      EXPECT_FLOAT_EQ(r.ScoreResult, in ? 6 : 8) << mode << " " << x;
    }
  }
}
