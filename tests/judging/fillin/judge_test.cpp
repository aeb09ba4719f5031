// The judges of types 6 and 7 through their seams: a scripted segmentation that hands each
// blank the pictures a table asks for, and scripted recognisers that read which glyph a picture
// shows from its width. The checks themselves run as they do on a sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "fillin_judges.h"
#include "hanzi_table.h"
#include "layout.h"
#include "model_tables.h"
#include "nn_params.h"
#include "pic_correct.h"
#include "run_para.h"
#include "settings.h"

namespace {

using namespace pw;
namespace fs = std::filesystem;

// Two shifts in a row: layout to page subtracts (kDx, kDy), page to scanned picture adds (kSrcX,
// kSrcY). Layout point (340, 20) is (334, 16) on the page and (434, 66) on the picture.
constexpr int64_t kSrcX = 100, kSrcY = 50, kDx = 6, kDy = 4;
constexpr int64_t kPageW = 600, kPageH = 400;

// Glyphs a scripted picture can show; picture width = 30 + index.
const std::vector<std::string>& glyphs() {
  // The position in this list is the whole link between a picture and its glyph: "7" stands at
  // index 4, so its picture is 34 pixels wide and a width of 34 reads back as "7". The widths run
  // from 30 to 44.
  static const std::vector<std::string> g = {"0", "1", "2", "3", "7",  "9",  "a", "b",
                                             "c", "x", "-", "+", "中", "国", "①"};
  return g;
}

// Searches the character table by value and returns the key, which the scripted recogniser uses as
// the class index. A character outside the table gives -1, so callers must test the sign before
// indexing. The table is loaded once and kept for later calls.
int64_t hanziIndex(const std::string& ch) {
  static const CharTable t = loadHanziTable();
  for (const auto& [k, v] : t)
    if (v == ch) return k;
  return -1;
}

// A box's picture from its form: "" empty; "#n" n ink pixels; "g" glyph g drawn as a blob;
// "g!r" glyph g with r red pixels in its mask; "g*solid" and "g*noise" a box that the scripted
// recognisers read as g but that is painted over or filled with noise.
void addPicture(HanziCut& cut, int64_t k, const std::string& form) {
  // Without a suffix the whole form is the glyph. A form carries one suffix at most, either '*' or
  // '!'; the second search cuts again from the full form and would not drop a preceding '*' part.
  std::string g = form, fill;
  if (auto star = form.find('*'); star != std::string::npos) {
    g = form.substr(0, star);
    fill = form.substr(star + 1);
  }
  int64_t red = 0, ink = 0;
  if (auto bang = form.find('!'); bang != std::string::npos) {
    g = form.substr(0, bang);
    red = std::stoll(form.substr(bang + 1));
  }
  // Empty and "#n" boxes keep this width. It lies outside the 30 to 44 range of the glyphs, so a
  // recogniser that is shown such a picture reads nothing.
  int64_t w = 120;
  if (!g.empty() && g[0] == '#') {
    ink = std::stoll(g.substr(1));
  } else if (!g.empty()) {
    auto it = std::find(glyphs().begin(), glyphs().end(), g);
    // A misspelt form in a test table stops here instead of turning into a box that silently fails
    // to match.
    if (it == glyphs().end()) throw std::logic_error("unknown glyph " + g);
    w = 30 + (it - glyphs().begin());
    ink = 100;
  }
  const int64_t h = 50;
  HanziBytes pic(static_cast<size_t>(w * h), 0), mask(static_cast<size_t>(w * h), 0);
  // Ink goes down in rows of ten from (10, 20): 100 pixels make a 10 x 10 block up to (19, 29),
  // which fits even the narrowest picture of 30 pixels.
  for (int64_t i = 0; i < ink; ++i) pic[static_cast<size_t>((20 + i / 10) * w + 10 + i % 10)] = 200;
  for (int64_t i = 0; i < red; ++i) mask[static_cast<size_t>(20 * w + 10 + i)] = 255;
  // The noise is seeded by the box index, so a run repeats exactly while different boxes get
  // different noise. The added 1 gives box 0 a nonzero start.
  uint32_t state = static_cast<uint32_t>(k) + 1;
  // Solid and noise overwrite every pixel, the glyph's blob included. The width is untouched, so
  // the recognisers still report the glyph and a rejection has to come from the judge's own look
  // at the picture.
  for (uint8_t& v : pic) {
    if (fill == "solid") v = 230;
    if (fill == "noise") v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  }
  cut.pictures[k] = pic;
  cut.masks[k] = mask;
  cut.sizes[k] = {w, h};
}

// Stands in for segmentation and recognition at once. A test fills blanks, passes seams() to a
// judge or matcher, and afterwards reads calls to learn how many boxes were really put to a
// recogniser.
struct Script {
  // Blank (by the x of its first box) -> one form per box; "THROW" makes the cut fail.
  std::map<int64_t, std::vector<std::string>> blanks;
  int calls = 0;
  std::vector<int64_t> cutWidths;  // widths of the pictures the recognisers saw

  // The returned functions keep a pointer to this Script, so it must outlive them and stay where
  // it is. All three recognisers add to the same counter.
  FillInSeams seams() {
    FillInSeams s;
    s.segment = [this](const std::string&, const HanziPages&, const std::vector<int64_t>& boxes) {
      HanziCut cut;
      // Boxes come as groups of five numbers, page, x, y, width and height. Fewer than five make
      // no box, and the cut stays empty without a lookup in blanks.
      if (boxes.size() < 5) return cut;
      // boxes[1] is the x of the first box, so two blanks of one question need different x values.
      // An x with no entry makes at() throw, like a failed cut.
      const auto& specs = blanks.at(boxes[1]);
      if (!specs.empty() && specs[0] == "THROW") throw std::runtime_error("cut failed");
      // Boxes beyond the listed forms come out empty, forms beyond the boxes are ignored.
      for (size_t k = 0; k < boxes.size() / 5; ++k)
        addPicture(cut, static_cast<int64_t>(k), k < specs.size() ? specs[k] : "");
      return cut;
    };
    // Counts the call before looking at the width, so a picture that shows no known glyph still
    // counts as checked.
    auto glyphOf = [this](int64_t w) -> std::string {
      ++calls;
      cutWidths.push_back(w);
      return w >= 30 && w - 30 < static_cast<int64_t>(glyphs().size()) ? glyphs()[static_cast<size_t>(w - 30)] : "";
    };
    s.recognisers.digit = [glyphOf](const NetworkStore&, const CharPixels&, int64_t w, int64_t) {
      // One probability per digit: 1.0 for the glyph shown, or all zeros when the picture shows
      // something else, such as a letter. The other two recognisers follow the same pattern.
      std::vector<double> p(10, 0.0);
      const std::string g = glyphOf(w);
      if (g.size() == 1 && g[0] >= '0' && g[0] <= '9') p[static_cast<size_t>(g[0] - '0')] = 1.0;
      return p;
    };
    s.recognisers.letter = [glyphOf](const NetworkStore&, const CharPixels&, int64_t w, int64_t) {
      std::vector<double> p(26, 0.0);
      const std::string g = glyphOf(w);
      if (g.size() == 1 && g[0] >= 'a' && g[0] <= 'z') p[static_cast<size_t>(g[0] - 'a')] = 1.0;
      return p;
    };
    s.recognisers.hanzi = [glyphOf](const NetworkStore&, const CharPixels&, int64_t w, int64_t) {
      std::vector<double> p(kHanziClassCount, 0.0);
      std::string g = glyphOf(w);
      // The signs have no class of their own here: a drawn "-" answers as 一 and a drawn "+" as 十.
      // That is how the tests can tell plus from minus through the Chinese-character recogniser.
      if (g == "-") g = "一";
      if (g == "+") g = "十";
      if (const int64_t i = hanziIndex(g); i >= 0) p[static_cast<size_t>(i)] = 1.0;
      return p;
    };
    return s;
  }
};

// One question on page 0 of a 600 x 400 page: layout (x, y) lies at (x - 6, y - 4) on the page
// and at (x - 6 + 100, y - 4 + 50) on its scanned picture 1.
struct Sheet {
  HwModelInfo model;
  PicCorrectResult c;
  std::map<int, PageSize> src{{1, PageSize{3000, 3000}}};
  HwAxisInfo layout;
  SystemParaInfo para;
  SystemConstantInfo constant;
  SheetContext context;  // the run context's part that the sheets share
  subAxisInfo sub;
  std::string answer;

  Sheet() {
    c.RedMatrix[0] = RedMatrix(static_cast<size_t>(kPageW * kPageH), 0);
    c.Range[0] = PageSize{static_cast<float>(kPageW), static_cast<float>(kPageH)};
    // The page's start is (24, 16) against (30, 20) in the model below; the difference is the (6,
    // 4) shift between layout and page, so both lines have to change together.
    c.Start[0] = {30 - kDx, 20 - kDy};
    model.model_startPoint[0][0] = StartPoint{30, 20};
    appendPageOp(c.ops, 0, kTranslationOp, {1.0f, static_cast<float>(kSrcX), static_cast<float>(kSrcY)});
    // The networks carry no shapes and no tensors, since the scripted recognisers ignore the store
    // they are given. The character tables are filled in where the records have one. A record with
    // shapes but no tensors would count as a failed load, which a type 7 test uses.
    para.DigitalNNPara = std::make_shared<DigitalRecNet>();
    para.CharacterNNPara = std::make_shared<CharacterRecNet>();
    para.CharacterNNPara->NumChaTB = loadCharacterTable();
    para.HanziNNPara = std::make_shared<HanziRecNet>();
    para.HanziNNPara->NumChaTB = loadHanziTable();
  }
  // Sets one red pixel given in layout coordinates: (340, 20) becomes row 16, column 334, index 16
  // * 600 + 334 = 9934. There is no range check, so the point must lie on the page once shifted.
  void red(int64_t x, int64_t y) { c.RedMatrix[0][static_cast<size_t>((y - kDy) * kPageW + (x - kDx))] = 255; }

  SubjectResultInfo judge(int type, const FillInSeams& seams) {
    const SheetPages pages{c, src};
    // The question number is fixed, which is why the expected log lines of the judge tests begin
    // with 7. Any type other than 6 runs the type 7 judge.
    const std::string number = "7";
    const QuestionInputs q{answer, number, "key", kInkThreshold, pages,    sub,    model,
                           layout, 1.0f,   1.0f,  para,          constant, context};
    SubjectResultInfo r;
    if (type == 6)
      m2m3TianKongAIHanziJudgeCase(q, r, seams);
    else
      m1TianKongAIHanziJudgeCase(q, r, seams);
    return r;
  }
};

// n boxes of 50 x 60 from (x, 100), side by side.
std::vector<int64_t> boxRow(int64_t x, int64_t n) {
  // boxRow(100, 2) gives {0, 100, 100, 50, 60, 0, 150, 100, 50, 60}: each box starts where the one
  // before it ends.
  std::vector<int64_t> b;
  for (int64_t k = 0; k < n; ++k) b.insert(b.end(), {0, x + 50 * k, 100, 50, 60});
  return b;
}

// The mark a judge puts at the centre of box k of a row from x.
std::vector<int64_t> boxMark(int64_t x, int64_t k) { return {x + 50 * k - kDx + kSrcX + 25, 100 - kDy + kSrcY + 30}; }

// Returns what f prints to standard output. Captures cannot be nested, and f must not throw, or
// the capture would stay open for the next test.
template <class F>
std::string logOf(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

std::vector<int64_t> marks(const SubjectResultInfo& r) {
  std::vector<int64_t> t;
  for (const auto& m : r.RedMark) t.push_back(m.RedMarkType);
  return t;
}

// ---- Type 6 ----

TEST(Type6, TeacherTickDecidesFromTenRedPixelsFirstCellOnTies) {
  struct Case {
    const char* name;
    int64_t red0, red1;
    bool edge;  // cell 1's red in its last row and column (not counted)
    std::vector<int64_t> rec;
    float score;
    int64_t mark;
    int calls;
  } cases[] = {
      {"10 red pixels tick", 0, 10, false, {1}, 3.0f, MarkNone, 0},
      {"9 red pixels are no tick: recognised", 0, 9, false, {}, 4.0f, MarkRight, 1},
      {"red only on the excluded last row and column", 0, 30, true, {}, 4.0f, MarkRight, 1},
      {"a tie takes the first cell", 12, 12, false, {0}, 1.0f, MarkNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    // Two cells as page, left, top, right, bottom. The corners are inclusive, hence the size of 21
    // expected below for 340 to 360, yet red on the right column and bottom row does not count
    // towards a tick.
    s.sub.subGridAxis = {0, 300, 20, 320, 40, 0, 340, 20, 360, 40};
    s.sub.subGridScore = {1.0f, 3.0f};
    s.sub.subRange = {0, 100, 90, 300, 170};
    s.sub.subAnswerAxis = boxRow(100, 1);
    s.sub.subInfo = {"7"};
    s.sub.subScore = 4.0f;
    for (int64_t i = 0; i < c.red0; ++i) s.red(300 + i % 20, 20 + i / 20);
    for (int64_t i = 0; i < c.red1; ++i) {
      // The 30 pixels alternate between column 360 and row 40, 15 on each, so not one falls in the
      // counted part of the cell although the total is three times the threshold.
      if (c.edge)
        i % 2 ? s.red(360, 20 + i / 2) : s.red(340 + i / 2, 40);
      else
        s.red(340 + i % 20, 20 + i / 20);
    }
    Script sc;
    sc.blanks[100] = {"7"};
    const auto r = s.judge(6, sc.seams());
    // RecResult names the ticked cell. It stays empty when the score comes from recognition, which
    // then gives the full 4 points of subScore instead of a cell's score.
    EXPECT_EQ(std::vector<int64_t>(r.RecResult.begin(), r.RecResult.end()), c.rec);
    EXPECT_FLOAT_EQ(r.ScoreResult, c.score);
    ASSERT_EQ(r.RedMark.size(), 1u);
    EXPECT_EQ(r.RedMark[0].RedMarkType, c.mark);
    // A tick settles the question before any box is read, so its cases expect no recogniser call.
    EXPECT_EQ(sc.calls, c.calls);
    // The cells are reported whether or not one of them was ticked.
    ASSERT_EQ(r.GridDetail.size(), 2u);
    // Cell 1 [340, 20]..[360, 40] on picture 1.
    EXPECT_EQ(std::vector<int64_t>(r.GridDetail[1].GridRange.begin(), r.GridDetail[1].GridRange.end()),
              (std::vector<int64_t>{1, 340 - kDx + kSrcX, 20 - kDy + kSrcY, 21, 21}));
    EXPECT_FLOAT_EQ(r.GridDetail[1].Score, 3.0f);
    EXPECT_EQ(r.AIConfidenceLevel, 0);
  }
}

TEST(Type6, ExpectedCharactersAgainstBoxes) {
  // Characters are paired with boxes in order, and surplus on either side is ignored. A character
  // of kind 0, such as ①, uses up its box without a check. With 1, 2, 3 expected and 1, 7, 9
  // written, box 0 passes, box 1 fails and box 2 is never read: two calls, and the log names the
  // expected 2.
  struct Case {
    const char* name;
    std::vector<std::string> info;
    std::vector<std::string> boxes;
    float score;
    int calls;
    const char* logged;  // the failing character's log line, or nullptr
  } cases[] = {
      {"two digits, three boxes", {"1", "2"}, {"1", "2", "9"}, 4.0f, 2, nullptr},
      {"three digits, two boxes", {"1", "2", "3"}, {"1", "2"}, 4.0f, 2, nullptr},
      {"kind 0 skipped", {"①", "1"}, {"x", "1"}, 4.0f, 1, nullptr},
      {"kind 0 only scores 0", {"①"}, {"①"}, 0.0f, 0, nullptr},
      {"first failing box stops", {"1", "2", "3"}, {"1", "7", "9"}, 0.0f, 2, "7 2 手写答案有错误"},
      {"empty box fails without a check", {"1", "2"}, {"", "2"}, 0.0f, 0, "7 1 手写答案有错误"},
      {"letters, signs and Chinese characters", {"a", "-", "中"}, {"a", "-", "中"}, 4.0f, 3, nullptr},
      {"plus is not minus", {"+"}, {"-"}, 0.0f, 1, "7 + 手写答案有错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    s.sub.subRange = {0, 100, 90, 300, 170};
    s.sub.subAnswerAxis = boxRow(100, static_cast<int64_t>(c.boxes.size()));
    s.sub.subInfo = c.info;
    s.sub.subScore = 4.0f;
    Script sc;
    sc.blanks[100] = c.boxes;
    SubjectResultInfo r;
    const std::string log = logOf([&] { r = s.judge(6, sc.seams()); });
    EXPECT_FLOAT_EQ(r.ScoreResult, c.score);
    EXPECT_EQ(sc.calls, c.calls);
    ASSERT_EQ(r.RedMark.size(), 1u);
    // Type 6 puts one mark on the whole answer area, not on the failing box. The centre (200, 130)
    // of the layout area lands at (294, 176) on the picture.
    EXPECT_EQ(r.RedMark[0].RedMarkType, c.score > 0 ? MarkRight : MarkWrong);
    // Centre of the area [100, 90]..[300, 170].
    EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition.begin(), r.RedMark[0].XYPosition.end()),
              (std::vector<int64_t>{200 - kDx + kSrcX, 130 - kDy + kSrcY}));
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("手写答案有错误"), std::string::npos) << log;
  }
}

TEST(Type6, LayoutGapsDoNotFault) {
  Sheet s;
  s.sub.subGridAxis = {0, 300, 20, 320, 40, 0, 340, 20, 360, 40, 0, 1};  // a part cell is no cell
  s.sub.subGridScore = {1.0f};                                           // cell 1 has no score
  // Twenty red pixels inside cell 1 are enough for a tick, so the judge has to look up the score
  // that is absent.
  for (int64_t i = 0; i < 20; ++i) s.red(340 + i, 25);
  // Three numbers do not make a box, so this script needs no entry in blanks.
  s.sub.subAnswerAxis = {0, 100, 100};
  Script sc;
  const auto r = s.judge(6, sc.seams());
  ASSERT_EQ(r.GridDetail.size(), 2u);
  EXPECT_FLOAT_EQ(r.GridDetail[1].Score, 0.0f);
  EXPECT_FLOAT_EQ(r.ScoreResult, 0.0f);  // the ticked cell has no score
  Sheet t;
  t.sub.subInfo = {"1"};
  t.sub.subScore = 2.0f;
  // With no subRange set, the writing is still judged and scored, but there is no place for a
  // mark.
  t.sub.subAnswerAxis = boxRow(100, 1);
  Script sc2;
  sc2.blanks[100] = {"1"};
  const auto r2 = t.judge(6, sc2.seams());
  EXPECT_FLOAT_EQ(r2.ScoreResult, 2.0f);
  EXPECT_TRUE(r2.RedMark.empty());  // no area, no mark
}

// ---- Type 7 ----

struct BlankCase {
  const char* name;
  // 0 compares from the first box on, 1 also tries later starting boxes, and 2 leaves every blank
  // unmatched.
  int64_t match;
  std::vector<std::string> blank0, blank1;
  float score;
  std::vector<int64_t> marks;
  int64_t level;
};

TEST(Type7, BlanksShareTheScoreAndAreMarkedOneByOne) {
  const BlankCase cases[] = {
      {"both match", 0, {"1", "2"}, {"a", "b"}, 5.0f, {MarkRight, MarkRight}, ConfidenceReliable},
      {"blank 0 only", 0, {"1", "2"}, {"a", "c"}, 2.5f, {MarkRight, MarkWrong}, ConfidenceReliable},
      {"blank 1 only", 0, {"1", "3"}, {"a", "b"}, 2.5f, {MarkWrong, MarkRight}, ConfidenceReliable},
      {"match mode 2 tries nothing", 2, {"1", "2"}, {"a", "b"}, 0.0f, {MarkWrong, MarkWrong}, ConfidenceReliable},
      {"vague: answer one box later", 1, {"x", "1", "2"}, {"a", "b"}, 5.0f, {MarkRight, MarkRight}, ConfidenceReliable},
      {"a fault in one blank's cut", 0, {"THROW"}, {"a", "b"}, 2.5f, {MarkWrong, MarkRight}, ConfidenceReliable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    s.sub.subScore = 5.0f;
    s.sub.AIAnswerMatch = c.match;
    // Each inner list holds alternative answers for one blank. "99" fits none of the cases, so
    // whenever blank 0 matches, the judge must have gone on to the second alternative. Two blanks
    // share 5 points, 2.5 each.
    s.sub.AIAnswer = {{"99", "12"}, {"ab"}};
    // The rows start at x 100 and 300, which keeps the script's keys apart. The third box is there
    // for the vague case, where the answer begins at box 1.
    s.sub.AIAnswer_axis = {boxRow(100, c.blank0.size() == 3 ? 3 : 2), boxRow(300, 2)};
    Script sc;
    sc.blanks[100] = c.blank0;
    sc.blanks[300] = c.blank1;
    SubjectResultInfo r;
    const std::string log = logOf([&] { r = s.judge(7, sc.seams()); });
    EXPECT_FLOAT_EQ(r.ScoreResult, c.score);
    EXPECT_EQ(marks(r), c.marks);
    EXPECT_EQ(r.AIConfidenceLevel, c.level);
    EXPECT_TRUE(r.RecResult.empty());
    // An exception while cutting one blank is logged and fails that blank alone. With no failing
    // box known, the mark goes on its first box.
    if (c.blank0[0] == "THROW") {
      EXPECT_NE(log.find("handWriteDetectNew模块处理有异常, 异常信息是: cut failed"), std::string::npos) << log;
      EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition.begin(), r.RedMark[0].XYPosition.end()), boxMark(100, 0));
    }
    // Nothing is compared in this mode, so no recogniser runs and the wrong mark falls on the
    // first box.
    if (c.match == 2) {
      EXPECT_EQ(sc.calls, 0);
      EXPECT_EQ(std::vector<int64_t>(r.RedMark[1].XYPosition.begin(), r.RedMark[1].XYPosition.end()), boxMark(300, 0));
    }
  }
}

TEST(Type7, TheMarkGoesOnTheFailingBox) {
  Sheet s;
  s.sub.subScore = 2.0f;
  s.sub.AIAnswer = {{"123"}};
  s.sub.AIAnswer_axis = {boxRow(100, 3)};
  Script sc;
  sc.blanks[100] = {"1", "2", "9"};
  const auto r = s.judge(7, sc.seams());
  ASSERT_EQ(r.RedMark.size(), 1u);
  EXPECT_EQ(r.RedMark[0].RedMarkType, MarkWrong);
  EXPECT_EQ(r.RedMark[0].PageName, 1);
  // Box 2 starts at x 200, so its centre is 200 - 6 + 100 + 25 = 319 across and 100 - 4 + 50 + 30
  // = 176 down. PageName above is the scanned picture, not the layout page 0.
  EXPECT_EQ(std::vector<int64_t>(r.RedMark[0].XYPosition.begin(), r.RedMark[0].XYPosition.end()), boxMark(100, 2));
}

TEST(Type7, LayoutGapsAndMissingNetworks) {
  {
    SCOPED_TRACE("a blank without boxes and one beyond the box lists do not match");
    Sheet s;
    s.sub.subScore = 3.0f;
    // The score is split by the number of answers, not by the number of usable box lists: 3 points
    // over three blanks leave 1 for the single match. The other two have no box that could carry a
    // mark, so one mark is expected.
    s.sub.AIAnswer = {{"1"}, {"1"}, {"1"}};
    s.sub.AIAnswer_axis = {boxRow(100, 1), {0, 1, 2}};
    Script sc;
    sc.blanks[100] = {"1"};
    const auto r = s.judge(7, sc.seams());
    EXPECT_FLOAT_EQ(r.ScoreResult, 1.0f);
    EXPECT_EQ(marks(r), (std::vector<int64_t>{MarkRight}));
  }
  {
    SCOPED_TRACE("a Chinese answer without the Hanzi network: low confidence");
    Sheet s;
    // The recogniser would still answer correctly, so the zero score and low confidence come from
    // the absent network record alone.
    s.para.HanziNNPara.reset();
    s.sub.subScore = 3.0f;
    s.sub.AIAnswer = {{"中"}};
    s.sub.AIAnswer_axis = {boxRow(100, 1)};
    Script sc;
    sc.blanks[100] = {"中"};
    const auto r = s.judge(7, sc.seams());
    EXPECT_FLOAT_EQ(r.ScoreResult, 0.0f);
    EXPECT_EQ(r.AIConfidenceLevel, ConfidenceLow);
  }
  {
    // A run keeps the record of a load that failed: its shapes without the tensors. The blank
    // needs that network even when its box is empty and no check runs.
    SCOPED_TRACE("a digit answer after a failed digit load, box empty: low confidence");
    Sheet s;
    s.para.DigitalNNPara = std::make_shared<DigitalRecNet>();
    // This call is what turns the fresh record into a failed load; without it the record would
    // pass like the one in Sheet's constructor.
    setDigitalShapes(*s.para.DigitalNNPara);
    s.sub.subScore = 3.0f;
    s.sub.AIAnswer = {{"7"}};
    s.sub.AIAnswer_axis = {boxRow(100, 1)};
    Script sc;
    sc.blanks[100] = {""};
    const auto r = s.judge(7, sc.seams());
    EXPECT_FLOAT_EQ(r.ScoreResult, 0.0f);
    EXPECT_EQ(r.AIConfidenceLevel, ConfidenceLow);
  }
  {
    SCOPED_TRACE("a recogniser that answers nothing: low confidence");
    Sheet s;
    s.sub.subScore = 3.0f;
    s.sub.AIAnswer = {{"7"}};
    s.sub.AIAnswer_axis = {boxRow(100, 1)};
    Script sc;
    sc.blanks[100] = {"7"};
    FillInSeams seams = sc.seams();
    // Replaces the scripted digit recogniser after the seams are built. An empty result has no
    // entry for class 7, so the judge must check the size before it reads a probability.
    seams.recognisers.digit = [](const NetworkStore&, const CharPixels&, int64_t, int64_t) {
      return std::vector<double>{};
    };
    const auto r = s.judge(7, seams);
    EXPECT_EQ(r.AIConfidenceLevel, ConfidenceLow);
  }
}

// ---- Boxes without a character ----

// A box painted over or filled with noise fails whatever the recogniser says of it, and the
// question goes to review at the lowest confidence; writing beside it is judged as ever.
TEST(Blots, BoxesWithoutACharacterScoreNothingAtTheLowestConfidence) {
  // Clean writing leaves type 6 at ConfidenceNone but gives type 7 ConfidenceReliable. A blot
  // costs a type 6 question its whole score; in type 7 the untouched blank keeps its half, 2 of 4
  // points.
  struct Case {
    const char* name;
    int type;
    std::vector<std::string> blank0, blank1;  // type 6: blank0 only
    float score;
    int64_t level;
  } cases[] = {
      {"type 6, writing", 6, {"1", "2"}, {}, 4.0f, ConfidenceNone},
      {"type 6, a box painted over", 6, {"1*solid", "2"}, {}, 0.0f, ConfidenceLow},
      {"type 6, a box of noise", 6, {"1", "2*noise"}, {}, 0.0f, ConfidenceLow},
      {"type 7, writing", 7, {"1", "2"}, {"a", "b"}, 4.0f, ConfidenceReliable},
      {"type 7, both boxes blotted", 7, {"1*solid", "2*noise"}, {"a", "b"}, 2.0f, ConfidenceLow},
      {"type 7, a letter painted over", 7, {"1", "2"}, {"a", "b*solid"}, 2.0f, ConfidenceLow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    s.sub.subScore = 4.0f;
    Script sc;
    sc.blanks[100] = c.blank0;
    if (c.type == 6) {
      s.sub.subRange = {0, 100, 90, 300, 170};
      s.sub.subAnswerAxis = boxRow(100, 2);
      s.sub.subInfo = {"1", "2"};
    } else {
      s.sub.AIAnswer = {{"12"}, {"ab"}};
      s.sub.AIAnswer_axis = {boxRow(100, 2), boxRow(300, 2)};
      sc.blanks[300] = c.blank1;
    }
    SubjectResultInfo r;
    const std::string log = logOf([&] { r = s.judge(c.type, sc.seams()); });
    EXPECT_FLOAT_EQ(r.ScoreResult, c.score);
    EXPECT_EQ(r.AIConfidenceLevel, c.level);
    // Checked in both directions: the log line must appear when the confidence is low and must be
    // absent otherwise.
    EXPECT_EQ(log.find("no character in the box") != std::string::npos, c.level == ConfidenceLow) << log;
  }
}

// ---- Matching ----

struct MatchCase {
  const char* name;
  bool vague;
  std::string answer;
  std::vector<std::string> boxes;
  bool matched;
  int64_t position;
  int calls;
};

TEST(Match, AccurateAndVagueTable) {
  // In "position counts from the blank", window 0 reads a, then a where b is wanted; window 1
  // reads a, then c. That makes four calls, and the last failure is character 1 of window 1, so
  // box 2. The position is -1 on a match and also when no box was compared, so it cannot tell
  // success from failure.
  const MatchCase cases[] = {
      {"three letters, two boxes", false, "abc", {"a", "b"}, true, -1, 2},
      {"five ink pixels fail unchecked", false, "1", {"#5"}, false, 0, 0},
      {"six ink pixels are checked", false, "1", {"#6"}, false, 0, 1},
      {"kind 0 only does not match", false, "①①", {"①", "①"}, false, -1, 0},
      {"second box fails", false, "ab", {"a", "c"}, false, 1, 2},
      {"vague: window from box 1", true, "ab", {"x", "a", "b"}, true, -1, 3},
      {"vague: more characters than boxes", true, "ab", {"a"}, false, -1, 0},
      {"vague: position counts from the blank", true, "ab", {"a", "a", "c"}, false, 2, 4},
      {"vague: multi-byte characters", true, "中国", {"x", "中", "国"}, true, -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    Script sc;
    // The key is 0 because the box list built below is all zeros and the script looks blanks up by
    // its second number.
    sc.blanks[0] = c.boxes;
    FillInSeams seams = sc.seams();
    HanziCut cut =
        seams.segment("7", HanziPages{{}, {}, {}, {}, {}, {}, {}}, std::vector<int64_t>(5 * c.boxes.size(), 0));
    // The matchers are called directly, without a judge, so no score, mark or confidence is
    // involved. The empty first argument means there are no verdicts to compare with.
    const MatchResult r = c.vague
                              ? vagueMatch("", "7", cut, c.answer, s.para, s.constant, s.context, seams.recognisers)
                              : accurateMatch("", "7", cut, c.answer, s.para, s.constant, s.context, seams.recognisers);
    EXPECT_EQ(r.matched, c.matched);
    EXPECT_EQ(r.position, c.position);
    EXPECT_EQ(sc.calls, c.calls);
  }
}

TEST(Match, VerdictLinesOfTheCorrectAnswerText) {
  // The text lists characters and verdicts in turn, 对 for right and 错 for wrong, under the
  // question number. A line is printed when a verdict disagrees with the recognition. The key is
  // accepted in both spellings used here, and text that cannot be parsed is passed over.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> boxes;
    const char* line;  // expected on standard output, or nullptr for no comparison line
  } cases[] = {
      {"empty text", "", {"a", "b"}, nullptr},
      {"unreadable text", "{not json", {"a", "c"}, nullptr},
      {"wrong verdict on a pass",
       R"({"subcorrectanswer": {"7": ["a", "错", "b", "对"]}})",
       {"a", "b"},
       "7 a 识别有错误，错判对 2\n"},
      {"right verdict on a failure",
       R"({"SubCorrectAnswer": {"7": ["a", "对", "b", "对"]}})",
       {"a", "c"},
       "7 b 识别有错误，对判错 1\n"},
      {"another question's verdicts", R"({"SubCorrectAnswer": {"8": ["a", "错"]}})", {"a", "b"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sheet s;
    Script sc;
    sc.blanks[0] = c.boxes;
    FillInSeams seams = sc.seams();
    HanziCut cut = seams.segment("7", HanziPages{{}, {}, {}, {}, {}, {}, {}}, std::vector<int64_t>(10, 0));
    MatchResult r;
    const std::string out =
        logOf([&] { r = accurateMatch(c.text, "7", cut, "ab", s.para, s.constant, s.context, seams.recognisers); });
    // The answer is "ab" and box 0 shows a in every case, so the second box decides the match.
    EXPECT_EQ(r.matched, c.boxes[1] == "b");  // verdicts never change the result
    if (c.line)
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("识别有错误"), std::string::npos) << out;
  }
}

TEST(Match, RawSamplesOfKindZeroWithACleanMask) {
  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("pw-fillin-raw-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  struct Case {
    const char* name;
    std::string answer;
    std::string box;
    int64_t mode;
    bool written;
  } cases[] = {
      {"4 red pixels: exported", "①", "①!4", 1, true},
      {"5 red pixels: not exported", "①", "①!5", 1, false},
      {"export off", "①", "①!0", 0, false},
      {"a digit is never exported", "1", "1!0", 1, false},
      {"an empty digit box is never exported", "1", "", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting each case with an empty folder stops an earlier export from passing for a new one
    // and makes the first file 0.png.
    fs::remove_all(dir);
    fs::create_directories(dir);  // the configured prefix folder
    Sheet s;
    s.constant.AIRawPicExtractMode = c.mode;
    s.constant.AIRawPicExtractSavePath = dir.string() + "/";
    Script sc;
    sc.blanks[0] = {c.box};
    FillInSeams seams = sc.seams();
    HanziCut cut = seams.segment("7", HanziPages{{}, {}, {}, {}, {}, {}, {}}, std::vector<int64_t>(5, 0));
    // The result is dropped on purpose; what counts is whether the call wrote a picture.
    accurateMatch("", "7", cut, c.answer, s.para, s.constant, s.context, seams.recognisers);
    const fs::path folder = sampleFolder(dir.string() + "/", c.answer);
    // The existence test has to come first, because is_empty throws on a path that does not exist.
    const bool any = fs::exists(folder) && !fs::is_empty(folder);
    EXPECT_EQ(any, c.written);
    if (c.written) EXPECT_TRUE(fs::exists(folder / "0.png"));
  }
  fs::remove_all(dir);
}

TEST(Match, SampleFoldersStayInsideThePrefix) {
  // Dots, slashes, spaces and bytes that are not valid UTF-8 become percent codes, while letters
  // and Chinese characters stay readable. "../中" thus turns into one folder name below the prefix
  // and not a step up.
  struct Case {
    std::string c, folder;
  } cases[] = {
      {"①", "/p/①/"},       {"a", "/p/a/"},      {"..", "/p/%2E%2E/"},         {"/", "/p/%2F/"},
      {"a b", "/p/a%20b/"}, {"\xFF", "/p/%FF/"}, {"../中", "/p/%2E%2E%2F中/"},
  };
  for (const auto& c : cases) EXPECT_EQ(sampleFolder("/p/", c.c), c.folder) << c.c;
}

TEST(Match, CharacterKinds) {
  SystemParaInfo loaded;
  loaded.HanziNNPara = std::make_shared<HanziRecNet>();
  loaded.HanziNNPara->NumChaTB = loadHanziTable();
  // Kinds must not depend on a loaded table. If 中 became KindNone without the network, it would be
  // skipped like ① instead of lowering the confidence, as the type 7 test without the Hanzi
  // network expects.
  const SystemParaInfo none;
  struct Case {
    std::string c;
    int kind;
  } cases[] = {{"-", KindSign},   {"+", KindSign},    {"0", KindDigit}, {"9", KindDigit}, {"a", KindLetter},
               {"Z", KindLetter}, {"中", KindHanzi},  {"①", KindNone},  {" ", KindNone},  {"", KindNone},
               {"12", KindNone},  {"中国", KindNone}, {"*", KindNone}};
  for (const auto& c : cases) {
    EXPECT_EQ(charKind(c.c, loaded), c.kind) << c.c;
    EXPECT_EQ(charKind(c.c, none), c.kind) << c.c;
  }
}

}  // namespace
