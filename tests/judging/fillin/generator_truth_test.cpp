// The generator's expectation for fill-in questions follows the judges' matching rules: the
// marked box of a failed blank, the window of match mode 1, characters and the glyphs that stand
// for them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "hanzi_pen.h"
#include "sheetgen.h"

using namespace pw::sheetgen;
namespace fs = std::filesystem;

TEST(GeneratorTruth, FillInMatchesAsTheJudgesDo) {
  const std::string one = "\xE4\xB8\x80", ten = "\xE5\x8D\x81";
  struct Case {
    const char* name;
    std::vector<std::string> answer, boxes;
    bool vague;
    bool matched;
    int64_t position;
  } cases[] = {
      {"right from box 0", {"1", "a"}, {"1", "a"}, false, true, -1},
      {"a capital is its small letter's glyph", {"1", "A"}, {"1", "a", ""}, false, true, -1},
      {"signs are written as their characters", {"-", "+"}, {one, ten}, false, true, -1},
      {"a sign's other glyph fails", {"-"}, {ten}, false, false, 0},
      {"second character wrong", {"1", "b"}, {"1", "c"}, false, false, 1},
      {"an empty box fails", {"1", "b"}, {"", "b"}, false, false, 0},
      {"answer longer than the boxes", {"1", "2", "3"}, {"1", "2"}, false, true, -1},
      {"one box later: exact fails at 0", {"7", "8"}, {"", "7", "8"}, false, false, 0},
      {"one box later: vague finds it", {"7", "8"}, {"", "7", "8"}, true, true, -1},
      {"vague: the last window's failing box counts from the blank", {"7", "8"}, {"", "7", "9"}, true, false, 2},
      {"vague: more characters than boxes tries no window", {"7", "8", "9"}, {"7", "8"}, true, false, -1},
      {"nothing written", {"x"}, {""}, false, false, 0},
      {"a Chinese character without a glyph is written as itself", {"\xE8\xA2\x96"}, {"\xE8\xA2\x96"}, false, true, -1},
      {"another Chinese character fails",
       {"\xE8\xA2\x96", "\xE6\x8B\xAC"},
       {"\xE8\xA2\x96", "\xE6\x87\x82"},
       false,
       false,
       1},
  };
  for (const Case& c : cases) {
    const FillInMatch r = c.vague ? fillInVague(c.answer, c.boxes) : fillInAccurate(c.answer, c.boxes);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    EXPECT_EQ(r.position, c.position) << c.name;
  }
}

namespace {

// Three characters of the table with made-up medians: a bar, a cross and a box.
const std::vector<std::string> kPenChars = {"\xE8\xA2\x96", "\xE6\x8B\xAC", "\xE6\x87\x82"};
const char* const kMedians =
    "{\"\xE8\xA2\x96\": [[[100, 500], [900, 500]]],"
    " \"\xE6\x8B\xAC\": [[[100, 500], [900, 500]], [[500, 100], [500, 900]]],"
    " \"\xE6\x87\x82\": [[[200, 200], [800, 200], [800, 800]], [[200, 200], [200, 800], [800, 800]]],"
    " \"\xE2\xBA\x80\": [[[10, 10], [20, 20]]]}";

std::string fixtureFolder(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("pw-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string() + "/";
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The pen hand is the seed's alone, moves strokes only a little and keeps a stroke's points in order.
TEST(HanziPen, TheSeedGivesTheHandAndTheStrokesStayNearTheirMedians) {
  const std::vector<pw::handglyphs::HanziMedian> cross = {{{100, 500}, {900, 500}}, {{500, 100}, {500, 900}}};
  const auto a = pw::handglyphs::hanziPenStrokes(cross, 7);
  const auto b = pw::handglyphs::hanziPenStrokes(cross, 7);
  const auto c = pw::handglyphs::hanziPenStrokes(cross, 8);
  ASSERT_EQ(a.strokes.size(), b.strokes.size());
  bool differs = a.strokes.size() != c.strokes.size();
  for (size_t i = 0; i < a.strokes.size(); ++i) {
    EXPECT_EQ(a.strokes[i].x0, b.strokes[i].x0);
    EXPECT_EQ(a.strokes[i].y1, b.strokes[i].y1);
    if (!differs && (a.strokes[i].x0 != c.strokes[i].x0 || a.strokes[i].y0 != c.strokes[i].y0)) differs = true;
  }
  EXPECT_TRUE(differs);
  for (uint64_t seed = 0; seed < 200; ++seed) {
    const auto g = pw::handglyphs::hanziPenStrokes(cross, seed);
    ASSERT_GE(g.strokes.size(), 2u);
    for (const auto& s : g.strokes)
      for (double v : {s.x0, s.y0, s.x1, s.y1}) ASSERT_TRUE(v > -250 && v < 1274) << seed << " " << v;
    // The bar stays a bar and the stem a stem: wider than tall and taller than wide.
    EXPECT_GT(g.width, 500);
    EXPECT_GT(g.height, 500);
  }
}

// With the stroke medians, fill-in answers also hold Chinese characters of the table, each written
// as a pen path and recorded as itself; the same seed gives the same batch.
TEST(GeneratorTruth, ChineseAnswersFromStrokeMedians) {
  const std::string dir = fixtureFolder("hanzi-pen");
  writeFile(dir + "medians.json", kMedians);
  Options o;
  o.seed = 11;
  o.sheets = 4;
  o.judgeTypes = {6, 7};
  o.perType = 4;
  o.naturalGlyphs = true;
  o.hanziStrokes = dir + "medians.json";
  Truth t, again;
  ASSERT_EQ(generate(o, dir + "a", &t), "");
  ASSERT_EQ(generate(o, dir + "b", &again), "");
  for (const char* scan : {"1", "4", "7"})
    EXPECT_EQ(readFile(dir + "a/scans/" + scan), readFile(dir + "b/scans/" + scan));
  std::set<std::string> chinese;
  for (const auto& sheet : t.Sheets)
    for (const auto& q : sheet.Questions)
      for (const std::string& w : q.Written) {
        if (w.size() <= 1) continue;  // empty, a digit or a letter
        // Only characters of the table: the fourth of the file is none.
        EXPECT_NE(std::find(kPenChars.begin(), kPenChars.end(), w), kPenChars.end()) << w;
        chinese.insert(w);
      }
  EXPECT_EQ(chinese.size(), kPenChars.size());
  ASSERT_EQ(again.Sheets.size(), t.Sheets.size());
  for (size_t i = 0; i < t.Sheets.size(); ++i)
    for (size_t q = 0; q < t.Sheets[i].Questions.size(); ++q) {
      EXPECT_EQ(again.Sheets[i].Questions[q].Written, t.Sheets[i].Questions[q].Written);
      EXPECT_EQ(again.Sheets[i].Questions[q].Score, t.Sheets[i].Questions[q].Score);
    }

  struct Bad {
    const char* what;
    std::string text;
    bool natural;
  } bad[] = {
      {"not JSON", "{", true},
      {"a point that is no pair", "{\"\xE8\xA2\x96\": [[[1, 2, 3]]]}", true},
      {"no character of the table", "{\"x\": [[[1, 2]]]}", true},
      {"lattice glyphs", kMedians, false},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    const std::string file = dir + "bad-" + std::to_string(&b - bad) + ".json";
    writeFile(file, b.text);
    o.hanziStrokes = file;
    o.naturalGlyphs = b.natural;
    EXPECT_NE(generate(o, dir + "c"), "");
    EXPECT_FALSE(fs::exists(dir + "c/truth.json"));
  }
  fs::remove_all(dir);
}
