// Strokes over blanks (judge type 11) on pages drawn pixel by pixel: the overlap rate, the
// growth of thin blanks, the stroke search of each walk, grouping and measuring, and the
// judge's decisions per sub-question.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "stroke_marks.h"
#include "stroke_sheet.h"

namespace {

using namespace pw;
using stroketest::Sheet;

// A bare page without shift for the search's own functions.
struct Page {
  int64_t w, h;
  std::vector<uint8_t> gray, red;
  Page(int64_t width, int64_t height)
      : w(width), h(height), gray(static_cast<size_t>(width * height)), red(static_cast<size_t>(width * height)) {}
  StrokePage view() const { return StrokePage{gray.data(), red.data(), w, h, 0}; }
  void ink(int64_t x, int64_t y, uint8_t v = 200) {
    if (x >= 0 && y >= 0 && x < w && y < h) gray[static_cast<size_t>(y * w + x)] = v;
  }
  void redInk(int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    ink(x, y, 150);
    red[static_cast<size_t>(y * w + x)] = 255;
  }
  void column(int64_t x, int64_t y0, int64_t y1) {
    for (int64_t y = y0; y <= y1; ++y) ink(x, y);
  }
};

TEST(SameCoverRate, IntegersInBothOverTheLongerRange) {
  struct Case {
    int64_t a1, a2, b1, b2;
    float rate;
  } cases[] = {
      {0, 9, 0, 9, 1.0f},   {0, 9, 5, 14, 0.5f},  {0, 9, 10, 19, 0.0f}, {0, 9, 9, 9, 0.1f}, {0, 9, 2, 4, 0.3f},
      {0, 19, 5, 9, 0.25f}, {5, 9, 0, 19, 0.25f}, {3, 3, 3, 3, 1.0f},   {0, 9, 3, 5, 0.3f}, {10, 0, 0, 10, 0.0f},
  };
  for (const Case& k : cases)
    EXPECT_FLOAT_EQ(sameCoverRate(k.a1, k.a2, k.b1, k.b2), k.rate)
        << k.a1 << ".." << k.a2 << " " << k.b1 << ".." << k.b2;
  // 3 of 10 is not more than the crossing overlap.
  EXPECT_FALSE(sameCoverRate(0, 9, 2, 4) > 0.3f);
}

TEST(FindDetectArea, GrowsOverTouchingInkWithinItsReach) {
  // Box columns 50..120; ink columns run far above and below the box unless cut.
  struct Case {
    const char* name;
    int64_t T, B;
    int64_t inkTop, inkBottom;     // rows of the ink column at x = 60
    std::vector<BlankBox> others;  // other blanks of the page
    int64_t top, bottom;
  } cases[] = {
      {"39 rows: one row each way", 100, 139, 0, 299, {}, 99, 140},
      {"0 rows: 21 each way", 100, 100, 0, 299, {}, 79, 121},
      {"20 rows: 11 each way", 100, 120, 0, 299, {}, 89, 131},
      {"ink ending 3 rows out: the first bare row bounds", 100, 110, 97, 113, {}, 96, 114},
      {"no ink beyond the box: one row each way", 100, 110, 100, 110, {}, 99, 111},
      {"a blank above holding row 95 stops the growth there", 100, 110, 0, 299, {{40, 70, 80, 95}}, 95, 126},
      {"a blank below overlapping the columns", 100, 110, 0, 299, {{115, 200, 114, 130}}, 84, 114},
      {"a blank beside the columns does not stop it", 100, 110, 0, 299, {{121, 200, 80, 130}}, 84, 126},
      {"page top: never above row 0", 5, 10, 0, 299, {}, 0, 28},
      {"top row: growth starts above the page", 0, 10, 0, 299, {}, 0, 26},
      {"page bottom: never past the last row", 290, 295, 0, 299, {}, 272, 299},
      {"bottom row", 280, 299, 0, 299, {}, 269, 299},
  };
  for (const Case& k : cases) {
    Page p(200, 300);
    p.column(60, k.inkTop, k.inkBottom);
    const auto [top, bottom] = findDetectArea(p.view(), BlankBox{50, 120, k.T, k.B}, k.others);
    EXPECT_EQ(top, k.top) << k.name;
    EXPECT_EQ(bottom, k.bottom) << k.name;
  }
}

TEST(FindDetectArea, SeedsSpreadOnlyWithinTwoPixels) {
  Page p(200, 300);
  p.column(60, 95, 110);   // touches the box's top row
  p.column(62, 80, 94);    // two columns over: squared distance 5 from (60, 95), not taken
  p.column(80, 110, 140);  // below: grows from column 80's seed in row 110
  const auto [top, bottom] = findDetectArea(p.view(), BlankBox{50, 120, 100, 110}, {});
  EXPECT_EQ(top, 94);      // rows 99..95 taken, row 94 holds only column 62
  EXPECT_EQ(bottom, 126);  // reach 16
}

// ---- pieAnalysis ----

struct Pts {
  std::vector<int64_t> v;
  Pts& add(int64_t x, int64_t y) {
    v.push_back(x);
    v.push_back(y);
    return *this;
  }
  Pts& line(int64_t x0, int64_t y0, int64_t dx, int64_t dy, int n) {
    for (int i = 0; i < n; ++i) add(x0 + dx * i, y0 + dy * i);
    return *this;
  }
};

TEST(PieAnalysis, GroupsMeasuresAndChooses) {
  struct Case {
    const char* name;
    void (*draw)(Page&, Pts&);
    int64_t h;
    int mode;
    int64_t count;
    std::vector<int64_t> box;
  } cases[] = {
      {"a diagonal of 20 red points, rows",
       [](Page& p, Pts& s) {
         s.line(10, 10, 1, 1, 20);
         for (int i = 0; i < 20; ++i) p.redInk(10 + i, 10 + i);
       },
       15,
       1,
       20,
       {0, 10, 29, 10, 29}},
      {"30 columns over 6 rows, columns",
       [](Page& p, Pts& s) {
         for (int i = 0; i < 30; ++i) {
           s.add(10 + i, 10 + i / 5);
           p.redInk(10 + i, 10 + i / 5);
         }
       },
       15,
       0,
       30,
       {0, 10, 39, 10, 15}},
      {"30 columns over 6 rows, rows",
       [](Page& p, Pts& s) {
         for (int i = 0; i < 30; ++i) {
           s.add(10 + i, 10 + i / 5);
           p.redInk(10 + i, 10 + i / 5);
         }
       },
       15,
       1,
       6,
       {0, 10, 39, 10, 15}},
      {"5 rows (maxY - minY 4): no stroke",
       [](Page& p, Pts& s) {
         for (int i = 0; i < 25; ++i) {
           s.add(10 + i, 10 + i / 5);
           p.redInk(10 + i, 10 + i / 5);
         }
       },
       15,
       0,
       0,
       {}},
      {"only red points are measured",
       [](Page& p, Pts& s) {
         s.line(10, 10, 1, 1, 20);
         for (int i = 0; i < 12; ++i) p.redInk(10 + i, 10 + i);
       },
       15,
       1,
       12,
       {0, 10, 21, 10, 21}},
      {"hits but no points", [](Page&, Pts&) {}, 15, 1, 0, {}},
      {"a group without red: nothing to measure", [](Page&, Pts& s) { s.line(10, 10, 1, 1, 20); }, 15, 1, 0, {}},
      {"a group of h points is not measured",
       [](Page& p, Pts& s) {
         s.line(10, 10, 1, 1, 15);
         for (int i = 0; i < 15; ++i) p.redInk(10 + i, 10 + i);
       },
       15,
       1,
       0,
       {}},
      {"two groups of 20 rows: the first point's wins",
       [](Page& p, Pts& s) {
         s.line(60, 10, 1, 1, 20).line(10, 10, 1, 1, 20);
         for (int i = 0; i < 20; ++i) p.redInk(10 + i, 10 + i), p.redInk(60 + i, 10 + i);
       },
       15,
       1,
       20,
       {0, 60, 79, 10, 29}},
      {"the larger group wins whatever its order",
       [](Page& p, Pts& s) {
         s.line(60, 10, 1, 1, 18).line(10, 10, 1, 1, 20);
         for (int i = 0; i < 20; ++i) p.redInk(10 + i, 10 + i), p.redInk(60 + i, 10 + i);
       },
       15,
       1,
       20,
       {0, 10, 29, 10, 29}},
      {"two runs of 10 bridged by a later point are one group",
       [](Page& p, Pts& s) {
         s.line(10, 10, 1, 1, 10).line(21, 21, 1, 1, 10).add(20, 20);
         for (int i = 0; i < 21; ++i) p.redInk(10 + i, 10 + i);
       },
       15,
       1,
       21,
       {0, 10, 30, 10, 30}},
      {"points two rows apart do not touch",
       [](Page& p, Pts& s) {
         for (int i = 0; i < 20; ++i) {
           s.add(10, 10 + 2 * i);
           p.redInk(10, 10 + 2 * i);
         }
       },
       15,
       1,
       0,
       {}},
  };
  for (const Case& k : cases) {
    Page p(120, 60);
    Pts s;
    k.draw(p, s);
    const auto [count, box] = pieAnalysis(s.v, p.view(), k.h, k.mode);
    EXPECT_EQ(count, k.count) << k.name;
    EXPECT_EQ(box, k.box) << k.name;
  }
}

// ---- The stroke search, one walk per case ----

TEST(DetectDirectionPieNew, OneStrokePerWalkCase) {
  const BlankBox box{100, 260, 40, 100};
  struct Case {
    const char* name;
    int slant;
    int64_t j;   // where the stroke's line crosses the box's bottom row
    int a;       // its angle in degrees
    bool edges;  // the walk uses the box's top and bottom rows (and reads one row past them)
  } cases[] = {
      {"A: rising right from left of the box, shallow", 0, 90, 30, false},
      {"B: rising right from left of the box, steep", 0, 95, 60, false},
      {"C: rising right from inside, steep", 0, 150, 60, false},
      {"D: rising right from inside, shallow", 0, 120, 25, true},
      {"E: rising left from right of the box, steep", 1, 270, 60, false},
      {"F: rising left from right of the box, shallow", 1, 268, 30, true},
      {"G: rising left from inside, steep", 1, 200, 60, false},
      {"H: rising left from inside, shallow", 1, 240, 25, true},
  };
  for (const Case& k : cases) {
    Page p(400, 160);
    const double t = std::tan(k.a / 180.0 * std::numbers::pi);
    const double dir = k.slant == 0 ? 1 : -1;
    // The line y = B - t * (x - j) (slant 0) or B - t * (j - x), three rows past the box,
    // two pixels thick; the expected box is the part inside the walked box.
    int64_t minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
    auto put = [&](int64_t x, int64_t y) {
      p.redInk(x, y);
      const int64_t past = k.edges ? 1 : 0;
      if (x >= box.L && x <= box.R && y > box.T - 1 - past && y < box.B + 1 + past) {
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    };
    if (k.a <= 45) {
      for (int64_t x = 0; x < 400; ++x) {
        const double y = box.B - t * dir * static_cast<double>(x - k.j);
        if (y < box.T - 3 || y > box.B + 3) continue;
        put(x, std::lround(y));
        put(x, std::lround(y) + 1);
      }
    } else {
      for (int64_t y = box.T - 3; y <= box.B + 3; ++y) {
        const double x = static_cast<double>(k.j) + dir * static_cast<double>(box.B - y) / t;
        put(std::lround(x), y);
        put(std::lround(x) + 1, y);
      }
    }
    const StrokeSearch s = detectDirectionPieNew(p.view(), box, k.slant == 0 ? 15 : 10, k.slant);
    ASSERT_TRUE(s.found) << k.name;
    ASSERT_EQ(s.box.size(), 5u) << k.name;
    const int64_t span = k.a <= 45 ? maxX - minX + 1 : maxY - minY + 1;  // columns or rows
    EXPECT_NEAR(s.count, span, 3) << k.name;
    EXPECT_NEAR(s.box[1], minX, 3) << k.name;
    EXPECT_NEAR(s.box[2], maxX, 3) << k.name;
    EXPECT_NEAR(s.box[3], minY, 3) << k.name;
    EXPECT_NEAR(s.box[4], maxY, 3) << k.name;
    // The other slant crosses the stroke and finds nothing.
    EXPECT_FALSE(detectDirectionPieNew(p.view(), box, k.slant == 0 ? 10 : 15, 1 - k.slant).found) << k.name;
  }
}

TEST(DetectDirectionPieNew, HitsWithoutEnoughPointsOrRedFindNothing) {
  const BlankBox box{100, 260, 40, 100};
  Page p(400, 160);
  EXPECT_FALSE(detectDirectionPieNew(p.view(), box, 15, 0).found);  // a white page
  // A short red stroke: 12 rows, fewer than the hit minimum of either slant beyond 10.
  for (int64_t y = 88; y < 100; ++y) p.redInk(150 + (100 - y) / 2, y);
  EXPECT_FALSE(detectDirectionPieNew(p.view(), box, 15, 0).found);
  // A long dark stroke without red.
  Page q(400, 160);
  for (int64_t y = 41; y < 100; ++y) q.ink(150 + (100 - y) / 2, y), q.ink(151 + (100 - y) / 2, y);
  EXPECT_FALSE(detectDirectionPieNew(q.view(), box, 15, 0).found);
}

// ---- The judge ----

enum Mark { None, Slash, Backslash, Cross, Dots };

// Blank k of row r: 120 x 30 layout pixels.
std::array<int64_t, 4> blankAt(int k, int r = 0) {
  const int64_t x = 100 + 160 * k, y = 100 + 80 * r;
  return {x, y, x + 119, y + 29};
}

// Pencil writing and an underline in the blank, then the teacher's strokes running 5 pixels
// past it.
void mark(Sheet& s, int k, Mark m, int r = 0) {
  const auto b = blankAt(k, r);
  s.inkRect(b[0], b[3], b[2], b[3], 120);                      // underline
  s.inkRect(b[0] + 20, b[1] + 10, b[0] + 60, b[1] + 20, 100);  // writing
  const double x0 = b[0] + 30, x1 = b[0] + 70, y0 = b[1] - 5, y1 = b[3] + 5;
  if (m == Slash || m == Cross) s.stroke(x0, y1, x1, y0);
  if (m == Backslash || m == Cross) s.stroke(x0, y0, x1, y1);
  if (m == Dots)
    for (int i = 0; i < 10; ++i) s.redInk(b[0] + 5 + 3 * i, b[1] + 5);
}

subAxisInfo typeEleven(std::vector<std::vector<int64_t>> rows, std::vector<std::vector<float>> scores, float full) {
  subAxisInfo sub;
  sub.SubCorrectType = NoJudgeMark;
  sub.subCheckCellsAxis = std::move(rows);
  sub.subCheckCellsScore = std::move(scores);
  sub.subScore = full;
  return sub;
}

std::vector<int64_t> blanks(std::initializer_list<int> ks, int r = 0, int page = 0) {
  std::vector<int64_t> out;
  for (int k : ks) {
    const auto b = blankAt(k, r);
    out.insert(out.end(), {page, b[0], b[1], b[2], b[3]});
  }
  return out;
}

TEST(NoJudgeMarkCase, DecisionPerSubQuestion) {
  struct Case {
    const char* name;
    std::vector<Mark> marks;  // per blank of the sub-question
    bool keeps;
  } cases[] = {
      {"no red ink", {None, None}, true},
      {"ten red pixels", {Dots, None}, true},
      {"a slash alone", {Slash, None}, true},
      {"a backslash alone", {Backslash, None}, false},
      {"a cross", {Cross, None}, false},
      {"a slash in one blank, a backslash in the other", {Slash, Backslash}, true},
      {"crosses on both blanks", {Cross, Cross}, false},
      {"a cross and a slash without partner", {Cross, Slash}, true},
      {"a cross and a backslash", {Cross, Backslash}, false},
  };
  for (const Case& k : cases) {
    Sheet s(800, 300);
    for (size_t i = 0; i < k.marks.size(); ++i) mark(s, static_cast<int>(i), k.marks[i]);
    s.question("5", typeEleven({blanks({0, 1})}, {{4, 9}}, 10));
    const SubjectResultInfo r = s.judge("5");
    EXPECT_EQ(r.ScoreResult, k.keeps ? 4.0f : 0.0f) << k.name;
    ASSERT_EQ(r.SubGridDetail.size(), 1u) << k.name;
    ASSERT_EQ(r.SubGridDetail[0].size(), 2u) << k.name;
    for (const JudgeGridInfo& g : r.SubGridDetail[0]) EXPECT_EQ(g.Score, 4.0f) << k.name;
    ASSERT_EQ(r.SubRecResult.size(), 1u) << k.name;
    EXPECT_TRUE(r.SubRecResult[0].empty() && !r.SubRecResult[0].isNull()) << k.name;
    EXPECT_TRUE(r.GridDetail.empty() && !r.GridDetail.isNull()) << k.name;
    EXPECT_TRUE(r.RecResult.empty() && !r.RecResult.isNull()) << k.name;
    ASSERT_EQ(r.RedMark.size(), 1u) << k.name;
    EXPECT_EQ(r.RedMark[0].RedMarkType, MarkNone) << k.name;
  }
}

TEST(NoJudgeMarkCase, EveryRisingStrokeNeedsAPartner) {
  // Blank 0 listed twice: both its slashes overlap the backslashes found there. With blank 1
  // slashed as well, that slash has no partner.
  struct Case {
    std::vector<int> blanks;
    std::vector<Mark> marks;  // of blanks 0 and 1
    float score;
  } cases[] = {
      {{0, 0}, {Cross, None}, 0},
      {{0, 0, 1}, {Cross, Slash}, 4},
      {{0, 0, 1}, {Cross, Cross}, 0},
  };
  for (const Case& k : cases) {
    Sheet s(800, 300);
    for (size_t i = 0; i < k.marks.size(); ++i) mark(s, static_cast<int>(i), k.marks[i]);
    std::vector<int64_t> row;
    for (int b : k.blanks) {
      const std::vector<int64_t> one = blanks({b});
      row.insert(row.end(), one.begin(), one.end());
    }
    s.question("5", typeEleven({row}, {{4}}, 10));
    EXPECT_EQ(s.judge("5").ScoreResult, k.score) << ::testing::PrintToString(k.blanks);
  }
}

TEST(NoJudgeMarkCase, JudgedRectanglesGrowWithTheMarks) {
  // A blank 40 rows tall is not grown; one 39 rows tall grows a row each way over the stroke.
  struct Case {
    int64_t height;  // B - T
    int64_t grow;    // rows added each way
  } cases[] = {{40, 0}, {39, 1}, {20, 11}};
  for (const Case& k : cases) {
    Sheet s(500, 300);
    s.stroke(130, 100 + k.height + 25, 130 + k.height + 50, 75);  // a long slash through it
    s.question("1", typeEleven({{0, 100, 100, 219, 100 + k.height}}, {{2}}, 2));
    const SubjectResultInfo r = s.judge("1");
    ASSERT_EQ(r.SubGridDetail.size(), 1u);
    ASSERT_EQ(r.SubGridDetail[0].size(), 1u);
    const std::vector<int64_t> want = stroketest::judged(100, 100 - k.grow, 219, 100 + k.height + k.grow, s);
    EXPECT_EQ(std::vector<int64_t>(r.SubGridDetail[0][0].GridRange), want) << k.height;
    EXPECT_EQ(r.ScoreResult, 2.0f) << k.height;
  }
}

TEST(NoJudgeMarkCase, GrowthStopsAtBlanksOfTheSamePageOnly) {
  for (int otherPage : {0, 1}) {
    Sheet s(500, 300, 2);
    s.stroke(130, 140, 170, 60);  // crosses the blank of rows 100..129 and runs 40 rows above it
    s.question("1", typeEleven({{0, 100, 100, 219, 129}}, {{2}}, 2));
    s.question("2", typeEleven({{otherPage, 100, 80, 219, 95}}, {{2}}, 2));
    const SubjectResultInfo r = s.judge("1");
    const int64_t top = otherPage == 0 ? 95 : 100 - 6;
    EXPECT_EQ(std::vector<int64_t>(r.SubGridDetail[0][0].GridRange), stroketest::judged(100, top, 219, 129 + 6, s))
        << otherPage;
  }
}

TEST(NoJudgeMarkCase, CapMissingScoresAndMissingPages) {
  {
    Sheet s(800, 300);
    s.question("1", typeEleven({blanks({0}), blanks({1})}, {{3}, {3}}, 5));
    EXPECT_EQ(s.judge("1").ScoreResult, 5.0f);
    mark(s, 1, Cross);
    EXPECT_EQ(s.judge("1").ScoreResult, 3.0f);
  }
  {
    Sheet s(800, 300);
    s.question("1", typeEleven({}, {}, 5));
    const SubjectResultInfo r = s.judge("1");
    EXPECT_EQ(r.ScoreResult, 0.0f);
    EXPECT_TRUE(r.SubGridDetail.empty() && !r.SubGridDetail.isNull());
    ASSERT_EQ(r.RedMark.size(), 1u);
    EXPECT_EQ(r.RedMark[0].RedMarkType, MarkNone);
  }
  {
    // Row 1 has no score row, row 2 an empty one, row 3 no blanks; a blank on page 4 is not
    // judged but keeps its entry.
    Sheet s(800, 300);
    s.question("1", typeEleven({blanks({0}), blanks({1}), blanks({0}, 1), {}, blanks({1}, 1, 4)},
                               {{1}, {}, {}, {0.5f}, {2}}, 20));
    // Scores: 1 + 0 (missing) + 0 (empty) + 0.5 (no blanks) + 2 (page missing: unmarked).
    s.question("1", [&] {
      subAxisInfo sub = s.layout.SubAxisDB.at("1");
      sub.subCheckCellsScore.resize(2);
      sub.subCheckCellsScore.push_back({});
      sub.subCheckCellsScore.push_back({0.5f});
      sub.subCheckCellsScore.push_back({2});
      return sub;
    }());
    const SubjectResultInfo r = s.judge("1");
    EXPECT_EQ(r.ScoreResult, 3.5f);
    ASSERT_EQ(r.SubGridDetail.size(), 5u);
    EXPECT_EQ(r.SubGridDetail[1][0].Score, 0.0f);
    EXPECT_TRUE(r.SubGridDetail[3].empty());
    ASSERT_EQ(r.SubGridDetail[4].size(), 1u);
    EXPECT_TRUE(r.SubGridDetail[4][0].GridRange.isNull());
    EXPECT_EQ(r.SubGridDetail[4][0].Score, 2.0f);
  }
}

TEST(NoJudgeMarkCase, BlanksPastThePageEdgesAreClipped) {
  Sheet s(300, 200);
  // A blank running off the left, top and right of the page, crossed; and one wholly outside.
  s.stroke(20, 40, 60, 0);
  s.stroke(20, 0, 60, 40);
  s.question("1", typeEleven({{0, -50, -20, 400, 30}, {0, 500, 300, 600, 330}}, {{2}, {3}}, 5));
  const SubjectResultInfo r = s.judge("1");
  EXPECT_EQ(r.ScoreResult, 3.0f);
  ASSERT_EQ(r.SubGridDetail.size(), 2u);
  EXPECT_EQ(std::vector<int64_t>(r.SubGridDetail[0][0].GridRange)[1], stroketest::kSrcX);  // page column 0
}

}  // namespace
