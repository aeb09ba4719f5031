// Layout files reader: answers by judge type, paper keys, boxes, areas and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layout.h"

namespace pw {
namespace {

using nlohmann::ordered_json;

// Wraps one question in the smallest layout used here: uuid 42, section 1, one page, so its paper
// is found under key "421". The explicit array() calls matter, because a bare brace list may be
// taken by nlohmann as an object when its elements look like key and value pairs.
ordered_json oneQuestion(ordered_json q) {
  ordered_json sec = {{"section", 1}, {"page_count", 1}, {"questions", ordered_json::array({q})}};
  return {{"uuid", "42"}, {"sections", ordered_json::array({sec})}};
}

// A well-formed area file with no sections. Tests that care only about the layout pass it, so a
// failed read can't come from the areas.
const ordered_json kNoAreas = {{"uuid", "42"}, {"sections", ordered_json::array()}};

// Feeds both files as text, without touching the disk. Tests that need areas pass their own second
// argument; the others get the empty area file.
ReadAxisResult readTexts(const std::string& layout, const std::string& pics = kNoAreas.dump()) {
  return ReadAxisText(layout, pics);
}

// Returns a reference into r, so the caller must keep r in a named variable while using it. If the
// result doesn't hold exactly one paper with exactly one question, the shared empty record is
// returned instead. The value checks then run against defaults rather than through begin() of an
// empty map.
const subAxisInfo& onlyQuestion(const ReadAxisResult& r) {
  static subAxisInfo none;
  if (r.table.size() != 1 || r.table.begin()->second.SubAxisDB.size() != 1) return none;
  return r.table.begin()->second.SubAxisDB.begin()->second;
}

// One row of the answer table: the first six fields are input, the last four the expected lists.
// multiScores serves as both, since it is written into the layout and then compared with the
// scores read back. It must therefore hold at least as many entries as sets.
struct AnswerCase {
  const char* name;
  int64_t judgeType;
  int64_t calcMode;
  int64_t satMode;
  const char* answer;
  std::vector<float> multiScores;
  std::vector<int64_t> subAnswer;
  std::vector<std::string> subInfo;
  std::vector<double> sat;
  std::vector<std::vector<int64_t>> sets;
};

TEST(LayoutAnswers, ParsedByJudgeType) {
  // c gives thousandths and h hundredths, the steps the expected grid answers use below 1 and from
  // 1 upwards. Dividing a whole number gives the double nearest the written decimal, so the lists
  // can be compared exactly: c(43) is the same double as 0.043.
  auto c = [](double n) { return n / 1000; };
  auto h = [](double n) { return n / 100; };
  // In sat_math_mode 0 a value between two steps yields both neighbours: 2/3 gives 0.666 and
  // 0.667. Modes 1 and 4 read a lower and an upper bound; in mode 4, 0.2347 is cut to 0.234 and
  // 0.9375 goes up to 0.938. One unreadable part turns the whole grid answer into -1. In fill
  // answers a comma right after a separator is text, so "a,,b" gives "a" and ",b". In answer sets
  // each character is one option: "13,24" gives {1, 3} and {2, 4}.
  const std::vector<AnswerCase> cases = {
      {"single digit", 1, 0, 0, "2", {}, {2}, {}, {}, {}},
      {"two digits", 1, 0, 0, "1,3", {}, {1, 3}, {}, {}, {}},
      {"empty", 1, 0, 0, "", {}, {0}, {}, {}, {}},
      {"letter", 1, 0, 0, "A", {}, {0}, {}, {}, {}},
      {"signed scores", 3, 0, 0, "-1,+2,0", {}, {-1, 2, 0}, {}, {}, {}},
      {"blank not trimmed", 1, 0, 0, " 2,3 ", {}, {0, 0}, {}, {}, {}},
      {"multi choice mode 0", 2, 0, 0, "0,2", {}, {0, 2}, {}, {}, {}},
      {"fill pair", 6, 0, 0, "a,b", {}, {}, {"a", "b"}, {}, {}},
      {"fill literal comma", 6, 0, 0, "A,,,B", {}, {}, {"A", ",", "B"}, {}, {}},
      {"fill comma joins next", 6, 0, 0, "a,,b", {}, {}, {"a", ",b"}, {}, {}},
      {"fill empty", 6, 0, 0, "", {}, {}, {""}, {}, {}},
      {"fill chinese", 6, 0, 0, "甲,乙", {}, {}, {"甲", "乙"}, {}, {}},
      {"grid fraction", 5, 0, 0, "2/3", {}, {}, {}, {c(666), c(667)}, {}},
      {"grid rounds up", 5, 0, 0, "3.456", {}, {}, {}, {h(345), h(346)}, {}},
      {"grid exact", 5, 0, 0, "0.25", {}, {}, {}, {c(250)}, {}},
      // Written decimals that binary floating point holds just below their value.
      {"grid written decimals", 5, 0, 0, "1.13,0.043,0.029", {}, {}, {}, {h(113), c(43), c(29)}, {}},
      {"grid integer", 5, 0, 0, "12", {}, {}, {}, {h(1200)}, {}},
      {"grid negative", 5, 0, 0, "-1", {}, {}, {}, {-1}, {}},
      {"grid zero divisor", 5, 0, 0, "1/0", {}, {}, {}, {-1}, {}},
      {"grid too big", 5, 0, 0, "10000", {}, {}, {}, {-1}, {}},
      {"grid later part invalid", 5, 0, 0, "0.5,x", {}, {}, {}, {-1}, {}},
      {"grid two slashes", 5, 0, 0, "4/2/1", {}, {}, {}, {h(400)}, {}},
      {"grid range", 5, 0, 1, "0.5,3.456", {}, {}, {}, {c(500), h(346)}, {}},
      {"grid range cut low", 5, 0, 4, "0.2347,0.9375", {}, {}, {}, {c(234), c(938)}, {}},
      {"grid range one part", 5, 0, 1, "5", {}, {}, {}, {-1}, {}},
      {"grid range bad upper", 5, 0, 1, "1,y", {}, {}, {}, {-1}, {}},
      {"answer sets", 2, 3, 0, "13,24", {2, 1}, {}, {}, {}, {{1, 3}, {2, 4}}},
      {"answer set non digit", 2, 3, 0, "1x", {4}, {}, {}, {}, {{1, 0}}},
      {"multi answer sets", 9, 0, 0, "13,24", {2, 1}, {}, {}, {}, {{1, 3}, {2, 4}}},
      {"multi answer empty set", 9, 0, 0, "", {3}, {}, {}, {}, {{}}},
  };
  for (const AnswerCase& tc : cases) {
    // Puts the case name into failure messages; the rows share the same checks, so the line of a
    // failure alone wouldn't tell them apart.
    SCOPED_TRACE(tc.name);
    ordered_json q = {{"number", "1"},
                      {"judge_type", tc.judgeType},
                      {"multiselection_calc_mode", tc.calcMode},
                      {"sat_math_mode", tc.satMode},
                      {"answer", tc.answer}};
    // The key is left out when the case has no scores, so those rows also show that a layout
    // without it is read normally.
    if (!tc.multiScores.empty()) q["multianswer_score"] = tc.multiScores;
    ReadAxisResult r = readTexts(oneQuestion(q).dump());
    // An ASSERT ends the whole test, not just this case, so rows after a refused layout aren't
    // run.
    ASSERT_EQ(r.status, 0);
    const subAxisInfo& s = onlyQuestion(r);
    EXPECT_EQ(s.SubCorrectType, tc.judgeType);
    EXPECT_EQ(s.subAnswer, tc.subAnswer);
    // For judge types 3 and 5 subInfo is filled from char_cn, not from the answer. These layouts
    // carry no char_cn, so the list isn't compared here; the next test covers it.
    if (tc.judgeType != 3 && tc.judgeType != 5) {
      EXPECT_EQ(s.subInfo, tc.subInfo);
    }
    EXPECT_EQ(s.subSatAnswer, tc.sat);
    EXPECT_EQ(s.multiAnswer, tc.sets);
    // The expected scores are the first sets.size() entries. Rows without sets give an empty
    // range, which requires the score list to stay empty.
    EXPECT_EQ(s.multianswerScore, std::vector<float>(tc.multiScores.begin(), tc.multiScores.begin() + tc.sets.size()));
  }
  // Read alone, as tools read it, a part that is no finite number is unreadable; in a template
  // it refuses the layout (see the hostile layout tests).
  EXPECT_EQ(parseSatAnswer("nan", 0), std::vector<double>{-1});
}

// Every judge type gets the same question with all the optional fields present, so what differs in
// the result comes from the judge type alone. Types 3 and 5 take the characters, 7 and 8 the
// handwriting fields, and 6 and 1 neither.
TEST(LayoutAnswers, CharactersAndHandwritingFieldsByJudgeType) {
  struct Case {
    int64_t jt;
    bool chars;
    bool ai;
  };
  for (Case tc : {Case{3, true, false}, Case{5, true, false}, Case{6, false, false}, Case{7, false, true},
                  Case{8, false, true}, Case{1, false, false}}) {
    SCOPED_TRACE(tc.jt);
    // The second ai_answer row has a single element on purpose: if every row were a pair starting
    // with a string, nlohmann would build an object from the list instead of an array of arrays.
    ordered_json q = {{"number", "7"},
                      {"judge_type", tc.jt},
                      {"answer", "1"},
                      {"char_cn", "之乎/."},
                      {"ai_answer", {{"x", "y"}, {"z"}}},
                      {"ai_answer_axis", {{0, 1, 2, 3, 4}}},
                      {"ai_answer_match", 1}};
    ReadAxisResult r = readTexts(oneQuestion(q).dump());
    ASSERT_EQ(r.status, 0);
    const subAxisInfo& s = onlyQuestion(r);
    // The split is by UTF-8 character, not by byte: the two Chinese characters take three bytes
    // each, yet count as one entry like "/" and ".". There is no check that subInfo is empty for
    // the other types, because type 6 stores its answer there.
    if (tc.chars) {
      EXPECT_EQ(s.subInfo, (std::vector<std::string>{"之", "乎", "/", "."}));
    }
    if (tc.ai) {
      EXPECT_EQ(s.AIAnswer, (std::vector<std::vector<std::string>>{{"x", "y"}, {"z"}}));
      // These five values come back as written. Unlike check cells, width and height aren't turned
      // into a far corner.
      EXPECT_EQ(s.AIAnswer_axis, (std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 4}}));
      EXPECT_EQ(s.AIAnswerMatch, 1);
    } else {
      EXPECT_TRUE(s.AIAnswer.empty());
      EXPECT_TRUE(s.AIAnswer_axis.empty());
      EXPECT_EQ(s.AIAnswerMatch, 0);
    }
  }
}

// "12,34" makes two answer sets but only one score is given. Both routes to answer sets, type 2
// with calc mode 3 and type 9, must refuse the whole layout and name the field in the log.
TEST(LayoutAnswers, TooFewSetScoresFailTheRead) {
  for (int64_t jt : {2, 9}) {
    SCOPED_TRACE(jt);
    ordered_json q = {{"number", "1"},
                      {"judge_type", jt},
                      {"multiselection_calc_mode", 3},
                      {"answer", "12,34"},
                      {"multianswer_score", {2}}};
    // googletest allows one stdout capture at a time, so each CaptureStdout needs its
    // GetCapturedStdout before the next one starts, here before the next loop pass.
    testing::internal::CaptureStdout();
    ReadAxisResult r = readTexts(oneQuestion(q).dump());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.table.empty());
    EXPECT_NE(log.find("ReadAxis模块处理有异常, 异常信息:"), std::string::npos) << log;
    EXPECT_NE(log.find("multianswer_score"), std::string::npos) << log;
  }
}

// A paper key is the uuid followed directly by the section number, so uuid 42 and section 1 give
// "421". Sections 10 and -1 are skipped with a log line while the read still succeeds.
TEST(LayoutSections, PaperKeysPerSection) {
  ordered_json layout = {{"uuid", "42"},
                         {"picture_dpi", 200},
                         {"fullmk_print_start", {0, 5, 6}},
                         {"sections",
                          {{{"section", 1}, {"page_count", 2}, {"page_rotate", {0, 0}}, {"page_range", {1, 2, 3, 4}}},
                           {{"section", 2}, {"page_count", 4}},
                           {{"section", 10}, {"page_count", 9}},
                           {{"section", -1}, {"page_count", 9}},
                           {{"section", 0}, {"page_count", 3}},
                           {{"section", 2}, {"page_count", 1}}}}};
  testing::internal::CaptureStdout();
  ReadAxisResult r = readTexts(layout.dump());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> keys;
  // The keys are gathered before the lookups below, because operator[] on the map would add a
  // missing key and change what is compared. They come out sorted, although the file lists section
  // 0 after 1 and 2.
  for (const auto& [k, v] : r.table) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"420", "421", "422"}));
  EXPECT_EQ(r.table["421"].pageNum, 2);
  EXPECT_EQ(r.table["421"].pageRotate, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(r.table["421"].pageRange, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.table["422"].pageNum, 1) << "a later section with the same number replaces the earlier";
  EXPECT_EQ(r.table["420"].Fullmk_print_start, (std::vector<int64_t>{0, 5, 6}));
  EXPECT_TRUE(r.table["421"].Fullmk_print_start.empty());
  // picture_dpi stands once at the top of the file, but every paper gets its own copy.
  for (const auto& [k, v] : r.table) EXPECT_EQ(v.pictureDpi, 200);
  EXPECT_NE(log.find("已跳过: 10"), std::string::npos) << log;
  EXPECT_NE(log.find("已跳过: -1"), std::string::npos) << log;
}

// The seven values hold a box whose width and height become inclusive far corners: 10 + 30 - 1 =
// 39 and 20 + 40 - 1 = 59. The first value and the last two stay as they are. With six or eight
// values the list is left empty, but the read doesn't fail.
TEST(LayoutSections, AbsenceAxisNeedsSevenValues) {
  struct Case {
    std::vector<int64_t> in;
    std::vector<int64_t> out;
  };
  for (const Case& tc : {Case{{0, 10, 20, 30, 40, 5, 6}, {0, 10, 20, 39, 59, 5, 6}}, Case{{0, 10, 20, 30, 40, 5}, {}},
                         Case{{0, 10, 20, 30, 40, 5, 6, 7}, {}}}) {
    ordered_json layout = {{"uuid", "9"}, {"sections", {{{"section", 0}, {"page_count", 1}, {"absence_axis", tc.in}}}}};
    ReadAxisResult r = readTexts(layout.dump());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.table["90"].absenceAxis, tc.out);
  }
}

TEST(LayoutSections, StudentNumberBoxes) {
  // Two groups of ten boxes, five values per box, 100 numbers in all. Groups step 30 in x and
  // boxes within a group step 20 in y, so each box can be recognised by its corner.
  std::vector<int64_t> axis;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 10; ++j) axis.insert(axis.end(), {0, 100 + 30 * i, 200 + 20 * j, 20, 12});
  ordered_json sec = {{"section", 0},
                      {"student_number_mode", 0},
                      {"student_number_count", 2},
                      {"student_number_fill_w", 14},
                      {"student_number_fill_h", 8},
                      {"student_number_axis", axis}};
  ordered_json layout = {{"uuid", "5"}, {"sections", {sec}}};
  ReadAxisResult r = readTexts(layout.dump());
  ASSERT_EQ(r.status, 0);
  const HwAxisInfo& a = r.table["50"];
  EXPECT_EQ(a.stLength, 2);
  EXPECT_EQ(a.stNoEffectWidth, 14);
  EXPECT_EQ(a.stNoEffectHeight, 8);
  ASSERT_EQ(a.stNo.size(), 2u);
  // Ten boxes of four corner values each; the leading value of the five isn't kept.
  ASSERT_EQ(a.stNo[1].size(), 40u);
  // Offset 12 is the fourth box (j = 3) of the second group: x = 100 + 30 = 130 and y = 200 + 60 =
  // 260. The far corner is 130 + 20 - 1 = 149 and 260 + 12 - 1 = 271.
  EXPECT_EQ(std::vector<int64_t>(a.stNo[1].begin() + 12, a.stNo[1].begin() + 16),
            (std::vector<int64_t>{130, 260, 149, 271}));

  // Mode 1 reads no boxes and no fill window, whatever the file holds.
  sec["student_number_mode"] = 1;
  // Assigning to r replaces the table, so the reference a taken above must not be used from here
  // on. The checks look the paper up again.
  r = readTexts(ordered_json{{"uuid", "5"}, {"sections", {sec}}}.dump());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.table["50"].StNoType, 1);
  EXPECT_EQ(r.table["50"].stLength, 2);
  EXPECT_TRUE(r.table["50"].stNo.empty());
  EXPECT_EQ(r.table["50"].stNoEffectWidth, 0);

  // Too few groups for the count: refused, never read past the end.
  sec["student_number_mode"] = 2;
  // Three groups need 3 * 10 * 5 = 150 values, but the list still holds 100.
  sec["student_number_count"] = 3;
  testing::internal::CaptureStdout();
  r = readTexts(ordered_json{{"uuid", "5"}, {"sections", {sec}}}.dump());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(log.find("ReadAxis模块处理有异常, 异常信息:"), std::string::npos) << log;
  EXPECT_NE(log.find("student_number_axis"), std::string::npos) << log;

  // With this count, the number of values needed no longer fits in int64_t, so a size check that
  // multiplies would overflow. The layout must be refused all the same.
  sec["student_number_count"] = int64_t{1} << 62;
  testing::internal::CaptureStdout();
  r = readTexts(ordered_json{{"uuid", "5"}, {"sections", {sec}}}.dump());
  // The text isn't examined; the call ends the capture and keeps the expected error out of the
  // test output.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, -1);
}

// Check cells are written as page, x, y, width, height and stored with the last pixel inside the
// box: x 10 with width 5 ends at 14, y 20 with height 6 at 25. A cell one pixel wide and high,
// such as {0, 5, 5, 1, 1}, ends where it starts. answer_axis is the exception and is stored
// unchanged.
TEST(LayoutQuestions, CellsBecomeInclusiveCorners) {
  ordered_json q = {{"number", "3"},
                    {"question_type", 4},
                    {"judge_type", 0},
                    {"score", 6},
                    {"sub_score", {1.5, 2}},
                    {"check_cells_count", 2},
                    {"check_cells_fill_w", 10},
                    {"check_cells_fill_h", 7},
                    {"check_cells_axis", {1, 10, 20, 5, 6, 1, 30, 20, 5, 6}},
                    {"check_cells_score", {0, 2.5}},
                    {"sub_check_cells_axis", {{0, 1, 2, 3, 4}, {0, 5, 5, 1, 1}}},
                    {"sub_check_cells_score", {{1}, {2, 3}}},
                    {"answer_axis", {0, 1, 2, 3, 4}},
                    {"score_version", {1}},
                    {"extra_tag", {0, 1, 2, 3, 4, 5, 6}},
                    {"multiselection_calc_stp", 0.5}};
  ordered_json layout = oneQuestion(q);
  layout["sections"][0]["page_count"] = 2;  // the cells lie on page 1
  ReadAxisResult r = readTexts(layout.dump());
  ASSERT_EQ(r.status, 0);
  const subAxisInfo& s = onlyQuestion(r);
  EXPECT_EQ(s.subType, 4);
  EXPECT_EQ(s.subGridNum, 2);
  EXPECT_EQ(s.subGridAxis, (std::vector<int64_t>{1, 10, 20, 14, 25, 1, 30, 20, 34, 25}));
  EXPECT_EQ(s.subGridEffectWidth, 10);
  EXPECT_EQ(s.subGridEffectHeight, 7);
  EXPECT_EQ(s.subGridScore, (std::vector<float>{0, 2.5f}));
  EXPECT_EQ(s.subCheckCellsAxis, (std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 5}, {0, 5, 5, 5, 5}}));
  EXPECT_EQ(s.subCheckCellsScore, (std::vector<std::vector<float>>{{1}, {2, 3}}));
  EXPECT_EQ(s.subAnswerAxis, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.subScore, 6.0f);
  EXPECT_EQ(s.subSubScore, (std::vector<float>{1.5f, 2}));
  EXPECT_EQ(s.scoreVersion, (std::vector<int64_t>{1}));
  EXPECT_EQ(s.ExtraTag, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.multiselection_calc_stp, 0.5f);
}

// Builds an area file from pairs of section number and areas. A null number leaves the "section"
// key out altogether, which is how tests get an unnumbered section.
ordered_json picFile(std::vector<std::pair<ordered_json, std::vector<ordered_json>>> sections) {
  ordered_json secs = ordered_json::array();
  for (auto& [num, qs] : sections) {
    ordered_json s = {{"questions", qs}};
    if (!num.is_null()) s["section"] = num;
    secs.push_back(s);
  }
  return {{"uuid", "42"}, {"sections", secs}};
}

// number and page are text while the coordinates are integers, matching the kinds the reader
// demands; an integer page is one of the refused cases further down.
ordered_json area(const char* number, const char* page, int x, int y, int w, int h) {
  return {{"number", number}, {"page", page}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

// No area section has a number, so areas are matched by question number across all of them.
// Question "1" collects one from each section. "1 " with its trailing blank is a different number
// and is dropped, and the page "x" is read as 0.
TEST(LayoutAreas, GatheredFromAllSectionsWhenUnnumbered) {
  ordered_json layout = oneQuestion({{"number", "1"}, {"judge_type", 1}, {"answer", "0"}});
  layout["sections"].push_back({{"section", 2}, {"questions", {{{"number", "9"}, {"judge_type", 1}}}}});
  ordered_json pics = picFile({{nullptr, {area("1", "0", 10, 20, 30, 40), area("1 ", "1", 0, 0, 1, 1)}},
                               {nullptr, {area("1", "x", 1, 2, 3, 4)}}});
  ReadAxisResult r = readTexts(layout.dump(), pics.dump());
  ASSERT_EQ(r.status, 0);
  const subAxisInfo& s = r.table["421"].SubAxisDB["1"];
  // subPageNum counts the matched areas, and subRange holds five values for each: {10, 20, 30, 40}
  // on page 0 becomes 0, 10, 20, 39, 59.
  EXPECT_EQ(s.subPageNum, 2);
  EXPECT_EQ(s.subRange, (std::vector<int64_t>{0, 10, 20, 39, 59, 0, 1, 2, 3, 5}));
  EXPECT_EQ(r.table["422"].SubAxisDB["9"].subPageNum, 0);
  EXPECT_TRUE(r.table["422"].SubAxisDB["9"].subRange.empty());
}

// All three papers have a question "1", so only the section number can tell their areas apart. The
// area file lists section 2 before section 1 to show that the match goes by number, not by
// position.
TEST(LayoutAreas, TakenFromTheSameSectionWhenNumbered) {
  ordered_json layout = {
      {"uuid", "42"},
      {"sections",
       {{{"section", 1}, {"page_count", 2}, {"questions", {{{"number", "1"}, {"judge_type", 1}}}}},
        {{"section", 2}, {"page_count", 2}, {"questions", {{{"number", "1"}, {"judge_type", 1}}}}},
        {{"section", 3}, {"page_count", 2}, {"questions", {{{"number", "1"}, {"judge_type", 1}}}}}}}};
  ordered_json pics = picFile({{2, {area("1", "1", 200, 0, 10, 10)}}, {1, {area("1", "0", 100, 0, 10, 10)}}});
  testing::internal::CaptureStdout();
  ReadAxisResult r = readTexts(layout.dump(), pics.dump());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.table["421"].SubAxisDB["1"].subRange, (std::vector<int64_t>{0, 100, 0, 109, 9}));
  EXPECT_EQ(r.table["422"].SubAxisDB["1"].subRange, (std::vector<int64_t>{1, 200, 0, 209, 9}));
  // A paper whose section isn't in the area file keeps an empty range and causes a log line, but
  // the read still succeeds.
  EXPECT_TRUE(r.table["423"].SubAxisDB["1"].subRange.empty());
  EXPECT_NE(log.find("答题区域文件中没有该分区: 3"), std::string::npos) << log;

  // One section without its number: the file does not carry numbers, areas come from all.
  pics = picFile({{2, {area("1", "1", 200, 0, 10, 10)}}, {nullptr, {area("1", "0", 100, 0, 10, 10)}}});
  r = readTexts(layout.dump(), pics.dump());
  ASSERT_EQ(r.status, 0);
  // Section 3 had no area a moment ago; with the areas pooled it now gets both.
  EXPECT_EQ(r.table["423"].SubAxisDB["1"].subPageNum, 2);
}

// Integer fields refuse any number written with a fraction or exponent, even if its value is
// whole, such as 100.0 or 1e2. One wrong kind anywhere, in either file, must fail the read and
// leave no partial table.
TEST(LayoutDecoding, WrongKindsFailTheFile) {
  struct Case {
    const char* name;
    std::string layout;
    std::string pics;
  };
  // The valid counterparts: each case spoils one file and pairs it with a good other one, so the
  // failure can be put down to the spoiled text.
  const std::string ok = oneQuestion({{"number", "1"}}).dump();
  const std::string okPics = kNoAreas.dump();
  const std::vector<Case> cases = {
      {"not json", "{\"uuid\": \"1\", ", okPics},
      {"empty", "", okPics},
      {"page count as text", R"({"uuid":"1","sections":[{"section":0,"page_count":"2"}]})", okPics},
      {"page count with fraction", R"({"uuid":"1","sections":[{"section":0,"page_count":100.0}]})", okPics},
      {"page count with exponent", R"({"uuid":"1","sections":[{"section":0,"page_count":1e2}]})", okPics},
      {"judge type as text", oneQuestion({{"number", "1"}, {"judge_type", "1"}}).dump(), okPics},
      {"cell with fraction", oneQuestion({{"number", "1"}, {"check_cells_axis", {0, 1.5, 2, 3, 4}}}).dump(), okPics},
      {"number as integer", oneQuestion({{"number", 1}}).dump(), okPics},
      {"sections as object", R"({"uuid":"1","sections":{}})", okPics},
      {"area page as integer", ok, picFile({{nullptr, {{{"number", "1"}, {"page", 0}}}}}).dump()},
      {"area x as text", ok, picFile({{nullptr, {{{"number", "1"}, {"x", "3"}}}}}).dump()},
      {"pic file not json", ok, "[1,"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::internal::CaptureStdout();
    ReadAxisResult r = readTexts(tc.layout, tc.pics);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.table.empty());
    EXPECT_FALSE(log.empty());
  }
}

// Float fields are more lenient than integer ones: they accept a plain 5 as well as 1e-1. A null
// leaves the field at its default, so page_count stays 0 and the answer is treated like an empty
// one, which gives {0}.
TEST(LayoutDecoding, FloatFieldsTakeAnyNumberAndNullKeepsDefaults) {
  ReadAxisResult r = readTexts(
      R"({"uuid":"1","full_marks":100,"sections":[{"section":0,"page_count":null,
          "questions":[{"number":"1","score":5,"multiselection_calc_stp":1e-1,"answer":null}]}]})");
  ASSERT_EQ(r.status, 0);
  const subAxisInfo& s = r.table["10"].SubAxisDB["1"];
  EXPECT_EQ(s.subScore, 5.0f);
  EXPECT_EQ(s.multiselection_calc_stp, 0.1f);
  EXPECT_EQ(s.subAnswer, (std::vector<int64_t>{0}));
  EXPECT_EQ(r.table["10"].pageNum, 0);
}

TEST(LayoutDecoding, KeysMatchWithoutRegardToCase) {
  const char* upper = R"({"UUID":"77","Picture_DPI":100,"SECTIONS":[{"Section":3,"PAGE_COUNT":2,
      "Absence_Axis":[0,1,2,3,4,5,6],
      "QUESTIONS":[{"NUMBER":"2","JUDGE_TYPE":2,"MULTISELECTION_CALC_MODE":3,"ANSWER":"01",
                    "MULTIANSWER_SCORE":[4],"SCORE_VERSION":[1],"EXTRA_TAG":[9],
                    "Check_Cells_Axis":[0,1,1,2,2]}]}]})";
  const char* picsUpper = R"({"UUID":"77","SECTIONS":[{"SECTION":3,"QUESTIONS":[
      {"NUMBER":"2","PAGE":"1","X":5,"Y":6,"W":2,"H":2}]}]})";
  ReadAxisResult r = readTexts(upper, picsUpper);
  ASSERT_EQ(r.status, 0);
  // Checked with an ASSERT before the lookup, since operator[] would otherwise create an empty
  // paper under this key.
  ASSERT_EQ(r.table.count("773"), 1u);
  const HwAxisInfo& a = r.table["773"];
  EXPECT_EQ(a.pageNum, 2);
  EXPECT_EQ(a.pictureDpi, 100);
  EXPECT_EQ(a.absenceAxis.size(), 7u);
  const subAxisInfo& s = a.SubAxisDB.at("2");
  EXPECT_EQ(s.multiAnswer, (std::vector<std::vector<int64_t>>{{0, 1}}));
  EXPECT_EQ(s.multianswerScore, (std::vector<float>{4}));
  EXPECT_EQ(s.scoreVersion, (std::vector<int64_t>{1}));
  EXPECT_EQ(s.ExtraTag, (std::vector<int64_t>{9}));
  // Equal to the input only because of the numbers chosen: 1 + 2 - 1 = 2 in both directions.
  EXPECT_EQ(s.subGridAxis, (std::vector<int64_t>{0, 1, 1, 2, 2}));
  // The area goes through the same conversion: 5 + 2 - 1 = 6 and 6 + 2 - 1 = 7, on page 1.
  EXPECT_EQ(s.subRange, (std::vector<int64_t>{1, 5, 6, 6, 7}));
}

TEST(LayoutFiles, MissingOrUnreadableFilesFail) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("layout_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string layoutPath = (dir / "JSON.txt").string();
  const std::string picPath = (dir / "JSON_PIC_CARD.txt").string();
  testing::internal::CaptureStdout();
  // Neither file exists yet, and the log must name the layout. The name of the area file doesn't
  // contain "JSON.txt", so the search can't match it by accident.
  EXPECT_EQ(ReadAxis(layoutPath, picPath).status, -1);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("JSON.txt"), std::string::npos) << log;

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before ReadAxis opens it.
  std::ofstream(layoutPath) << oneQuestion({{"number", "1"}}).dump();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadAxis(layoutPath, picPath).status, -1);
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("JSON_PIC_CARD.txt"), std::string::npos) << log;

  std::ofstream(picPath) << picFile({{1, {area("1", "0", 1, 1, 1, 1)}}}).dump();
  ReadAxisResult r = ReadAxis(layoutPath, picPath);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.table["421"].SubAxisDB["1"].subPageNum, 1);

  // A folder where a file should be.
  EXPECT_EQ(ReadAxis(dir.string(), picPath).status, -1);
  // Reached even after a failed check, because this test uses EXPECT throughout; an ASSERT would
  // return early and leave the folder behind.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pw
