// The generator's expectation for fill-in questions follows the judges' matching rules: the
// marked box of a failed blank, the window of match mode 1, characters and the glyphs that stand
// for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect.h"

using namespace pw::sheetgen;

TEST(GeneratorTruth, FillInMatchesAsTheJudgesDo) {
  // UTF-8 bytes of the characters a box must hold for the answer signs - and +, in that order.
  const std::string one = "\xE4\xB8\x80", ten = "\xE5\x8D\x81";
  struct Case {
    const char* name;
    // An empty string is a box with no writing. The lists may differ in length: the exact match
    // compares only the pairs both have, so 1 2 3 against boxes 1 2 still matches.
    std::vector<std::string> answer, boxes;
    bool vague;
    bool matched;
    // Index of the failing box, counted from the blank's first box even in a later window. It is
    // -1 on a match, but also when no window fits, so matched has to be checked as well.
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
  };
  for (const Case& c : cases) {
    const FillInMatch r = c.vague ? fillInVague(c.answer, c.boxes) : fillInAccurate(c.answer, c.boxes);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    EXPECT_EQ(r.position, c.position) << c.name;
  }
}
