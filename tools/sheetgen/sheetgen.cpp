#include "sheetgen.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "json.h"
#include "expect.h"
#include "glyphs.h"
#include "english_vocab.h"
#include "hanzi_table.h"
#include "judge_type.h"
#include "occupancy.h"
#include "rng.h"

namespace pw::sheetgen {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- geometry

struct Box {
  int64_t x = 0, y = 0, w = 0, h = 0;
  float fx0() const { return static_cast<float>(x); }
  float fy0() const { return static_cast<float>(y); }
  float fx1() const { return static_cast<float>(x + w); }
  float fy1() const { return static_cast<float>(y + h); }
};

// Physical sizes in millimetres become whole model pixels.
struct Geometry {
  int dpi = 100;
  int64_t px(double mm) const { return std::llround(mm * dpi / 25.4); }
  int64_t atLeast1(double mm) const { return std::max<int64_t>(1, px(mm)); }
  int64_t pageW() const { return px(210); }
  int64_t pageH() const { return px(297); }
};

Shape box(const Box& b, Rgb c) { return {Shape::kBox, b.fx0(), b.fy0(), b.fx1(), b.fy1(), 0, c}; }
Shape frame(const Box& b, float w, Rgb c) { return {Shape::kFrame, b.fx0(), b.fy0(), b.fx1(), b.fy1(), w, c}; }
Shape ring(const Box& b, float w, Rgb c) { return {Shape::kRing, b.fx0(), b.fy0(), b.fx1(), b.fy1(), w, c}; }
Shape segment(double x0, double y0, double x1, double y1, double w, Rgb c) {
  return {Shape::kSegment,
          static_cast<float>(x0),
          static_cast<float>(y0),
          static_cast<float>(x1),
          static_cast<float>(y1),
          static_cast<float>(w),
          c};
}

// Text centred in a box, in the dot font.
void centredText(Shapes& out, std::string_view text, const Box& b, float dot, Rgb c) {
  const float tw = textWidth(text, dot), th = 7 * dot;
  drawText(out, text, b.fx0() + (b.w - tw) / 2, b.fy0() + (b.h - th) / 2, dot, c);
}

std::string scoreText(float s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(s));
  return buf;
}

// ---------------------------------------------------------------- QR symbols

struct QrSymbol {
  int size = 0;
  std::vector<uint8_t> dark;  // size * size, row-major
};

std::string encodeQr(const std::string& text, QrSymbol& out) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  if (!code) return "qrencode failed for \"" + text + "\"";
  out.size = code->width;
  out.dark.resize(static_cast<size_t>(out.size) * out.size);
  for (size_t i = 0; i < out.dark.size(); ++i) out.dark[i] = code->data[i] & 1;
  return {};
}

// Modules as boxes, one box per run of dark modules in a row.
void drawQr(Shapes& out, const QrSymbol& q, int64_t x, int64_t y, int64_t module, Rgb c) {
  for (int r = 0; r < q.size; ++r) {
    int col = 0;
    while (col < q.size) {
      if (!q.dark[static_cast<size_t>(r) * q.size + col]) {
        ++col;
        continue;
      }
      int end = col;
      while (end < q.size && q.dark[static_cast<size_t>(r) * q.size + end]) ++end;
      out.push_back(box({x + col * module, y + r * module, (end - col) * module, module}, c));
      col = end;
    }
  }
}

// ---------------------------------------------------------------- the paper

enum class Kind {
  kChoice,
  kGrid,
  kHand,
  kBreaks,
  kOnline,
  kMultiHand,
  kNormal,
  kStrikes,
  kHandScore,
  kFillOne,
  kFillBlanks,
  kWord
};

// Questions printed across the whole width of the page.
bool isWide(Kind k) {
  return k == Kind::kHand || k == Kind::kOnline || k == Kind::kMultiHand || k == Kind::kNormal || k == Kind::kStrikes ||
         k == Kind::kHandScore;
}

struct GridEntry {
  std::string answer;              // layout answer text
  std::vector<std::string> right;  // entries the judge accepts
  std::vector<std::string> wrong;  // entries it refuses
};

struct QuestionDef {
  Kind kind = Kind::kChoice;
  int instance = 0;  // index among the questions of its judge type
  QuestionInfo info;
  int page = 0;
  Box area;
  std::vector<Box> cells;
  std::vector<std::string> labels;  // grid-in cell labels
  std::vector<float> cellScores;    // score cells, break scores
  std::vector<int> answer;          // single and multiple choice
  std::vector<std::vector<int>> sets;
  std::vector<float> setScores;
  GridEntry grid;
  bool groups = false;
  Box writeBox;
  // Judge type 10: per sub-question its cells, their scores and whether it is grouped.
  // Judge type 11: per sub-question its blanks and its one score.
  std::vector<std::vector<Box>> subCells;
  std::vector<std::vector<float>> subScores;
  std::vector<bool> subGroups;
  // Judge type 12: the tens box (w 0 when there is none), the units box and the half-point box
  // (w 0 when there is none).
  Box tensBox, unitsBox, halfBox;
  // Judge types 6 and 7: per blank its character boxes and its accepted answers (characters);
  // type 6 has one blank and one answer. matchMode: type 7's ai_answer_match.
  std::vector<std::vector<Box>> blanks;
  std::vector<std::vector<std::vector<std::string>>> accepted;
  int matchMode = 0;
  // Judge type 8: the accepted words.
  std::vector<std::string> words;
};

struct SectionDef {
  int section = 0;
  std::string paperKey;
  std::string code;
  std::vector<Shapes> pages;
  std::vector<QuestionDef> questions;
  Box codeBox;
  Box sticker;
  std::vector<std::vector<Box>> bubbles;  // [digit position][digit]
  Box absence;
  SectionInfo info;
  SectionPicInfo pic;
};

struct Design {
  Geometry g;
  std::string uuid;
  int64_t module = 3;
  std::vector<SectionDef> sections;
  ModelAxisInfo layout;
  ModelPicInfo pics;
};

// Break cells: 3 x 8 mm after each 3.5 mm character, 1 mm clear of the characters' ink (their
// strokes reach half a stroke width, a ninth of the size, and a smoothing pixel further) on both
// sides.
constexpr double kBreakGlyph = 3.5, kBreakClear = 1, kBreakCellW = 3, kBreakPitch = 9.5;
// Blanks of judge type 11: 20 to 40 mm wide, 5 to 8 mm high, 3 mm apart.
constexpr double kBlankMinW = 20, kBlankMaxW = 40, kBlankMinH = 5, kBlankMaxH = 8, kBlankGap = 3;

const char* const kBreakChars[] = {"之", "乎", "者", "也", "而", "其", "以", "于",
                                   "为", "所", "则", "乃", "若", "何", "焉"};

constexpr float kHalfGroupScores[] = {0, 0.5f, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 20};
// A grouped sub-question: halves (cells 0 and 1) and units (cells 2 to 7).
constexpr float kSubGroupScores[] = {0, 0.5f, 0, 1, 2, 3, 4, 5};
constexpr float kSubGroupFull = 5;

// Hand-written score boxes: 12 x 14 mm, 2 mm apart, the half-point box 5 mm after the units.
constexpr double kDigitBoxW = 12, kDigitBoxH = 14, kDigitBoxGap = 2, kHalfBoxGap = 5;
// The box shapes of judge type 12 in turn: tens box, half-point box, full score.
struct HandScoreShape {
  bool tens;
  bool half;
  float full;
};
constexpr HandScoreShape kHandScoreShapes[] = {
    {false, false, 8}, {false, true, 7.5f}, {true, false, 15}, {true, true, 25}, {false, true, 8}};

// Character boxes of the fill-in questions: 10 mm squares side by side, blanks 6 mm apart.
constexpr double kCharBox = 10, kBlankSpacing = 6;

// Characters a fill-in answer is made of: each has a glyph (signs as 一 and 十, capitals as
// their small letters). i and j are left out: their check cleans differently.
const std::vector<std::string>& fillInPool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> p;
    for (char c = '0'; c <= '9'; ++c) p.emplace_back(1, c);
    for (char c = 'a'; c <= 'z'; ++c)
      if (c != 'i' && c != 'j') {
        p.emplace_back(1, c);
        p.emplace_back(1, static_cast<char>(c - 'a' + 'A'));
      }
    p.insert(p.end(), {"-", "+"});
    for (const auto& cls : handglyphs::glyphClasses(handglyphs::GlyphKind::kHanzi)) p.push_back(cls.text);
    return p;
  }();
  return pool;
}

enum class CharGroup { kDigit, kLetter, kSign, kHanzi };
CharGroup groupOf(const std::string& c) {
  if (c == "-" || c == "+") return CharGroup::kSign;
  if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') return CharGroup::kDigit;
  if (c.size() == 1) return CharGroup::kLetter;
  return CharGroup::kHanzi;
}

// A character of the same group whose glyph differs: what a wrong answer shows.
// The characters of answers under natural glyphs: digits and letters, which the trained networks
// read (signs and Chinese characters have no natural pen path and no trained network).
const std::vector<std::string>& naturalPool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> p;
    for (const std::string& c : fillInPool())
      if (groupOf(c) == CharGroup::kDigit || groupOf(c) == CharGroup::kLetter) p.push_back(c);
    return p;
  }();
  return pool;
}

// The Chinese characters students write as pen paths (Options::hanziStrokes): the stroke
// medians, and the characters of the table that have them, in table order.
struct HanziPen {
  handglyphs::HanziMedians medians;
  std::vector<std::string> chars;
};

// The pen paths of o's medians file, read once per file for the whole process; null without one
// or when it cannot be read (err then says why).
const HanziPen* hanziPen(const Options& o, std::string* err = nullptr) {
  if (o.hanziStrokes.empty()) return nullptr;
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<HanziPen>> loaded;
  static std::map<std::string, std::string> failed;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = loaded.find(o.hanziStrokes); it != loaded.end()) return it->second.get();
  std::string why;
  if (auto it = failed.find(o.hanziStrokes); it != failed.end()) {
    why = it->second;
  } else {
    auto pen = std::make_unique<HanziPen>();
    why = handglyphs::loadHanziMedians(o.hanziStrokes, pen->medians);
    if (why.empty()) {
      const CharTable table = loadHanziTable();
      for (const auto& [index, ch] : table)
        if (pen->medians.count(ch)) pen->chars.push_back(ch);
      if (pen->chars.size() < 2) why = o.hanziStrokes + " holds the strokes of too few characters of the table";
    }
    if (why.empty()) return (loaded[o.hanziStrokes] = std::move(pen)).get();
    failed[o.hanziStrokes] = why;
  }
  if (err) *err = why;
  return nullptr;
}

// What a student writes for an expected character: its glyph class's text, or a Chinese
// character without a class as itself.
std::string writtenFor(const std::string& c) {
  const handglyphs::GlyphClass* cls = glyphFor(c);
  return cls ? cls->text : c;
}

std::string otherCharacter(const std::string& c, Rng& rng, const HanziPen* hp) {
  if (hp && groupOf(c) == CharGroup::kHanzi) {
    std::string other;
    do other = hp->chars[static_cast<size_t>(rng.between(0, static_cast<int64_t>(hp->chars.size()) - 1))];
    while (other == c);
    return other;
  }
  std::vector<std::string> others;
  for (const std::string& p : fillInPool())
    if (groupOf(p) == groupOf(c) && glyphFor(p)->text != glyphFor(c)->text) others.push_back(p);
  return rng.pick(others);
}

// An answer of random characters; oneGroup keeps them to the group of the first. A check of one
// group's glyph against a character of another group can pass (templates of different groups may
// differ in a single cell), so answers that are compared shifted (match mode 1) keep to one group.
std::vector<std::string> randomAnswer(Rng& rng, int length, bool oneGroup, bool natural, const HanziPen* hp) {
  const std::vector<std::string>& pool = natural ? naturalPool() : fillInPool();
  std::vector<std::string> a;
  if (natural && hp && rng.chance(0.6)) {
    // An answer of Chinese characters of the whole table.
    for (int i = 0; i < length; ++i)
      a.push_back(hp->chars[static_cast<size_t>(rng.between(0, static_cast<int64_t>(hp->chars.size()) - 1))]);
    return a;
  }
  for (int i = 0; i < length; ++i) {
    std::string c = rng.pick(pool);
    while (oneGroup && i > 0 && groupOf(c) != groupOf(a[0])) c = rng.pick(pool);
    a.push_back(c);
  }
  return a;
}

// English words: a writing area of 50 x 14 mm for a glyph word 7 to 9 mm high.
constexpr double kWordAreaW = 50, kWordAreaH = 14;

// Score cells: 8 x 6 mm, 8.5 mm apart; sub-question rows 7.5 mm apart.
constexpr double kCellW = 8, kCellH = 6, kCellPitch = 8.5, kSubRowPitch = 7.5;

// How a question of a judge type is drawn and filled in, from the type's traits: a type with
// the traits of one drawn here is drawn alike.
Kind kindOf(int judgeType) {
  const pw::JudgeTraits& t = pw::judgeTraits(judgeType);
  if (t.parts == pw::SubParts::ScoreCells) return Kind::kMultiHand;
  if (t.parts == pw::SubParts::Blanks) return Kind::kStrikes;
  if (t.rule == pw::ScoringRule::ScoreCells) return Kind::kHand;
  if (t.rule == pw::ScoringRule::Praise) return Kind::kNormal;
  if (t.rule == pw::ScoringRule::Online) return Kind::kOnline;
  switch (t.key) {
    case pw::AnswerKey::CellScores:
      return Kind::kBreaks;
    case pw::AnswerKey::GridIn:
      return Kind::kGrid;
    case pw::AnswerKey::FillIn:
      return Kind::kFillOne;
    case pw::AnswerKey::Written:
      return (t.handwriting & pw::ReadsEnglish) != 0 ? Kind::kWord : Kind::kFillBlanks;
    default:
      break;
  }
  // A score the teacher writes by hand, which the digit network reads.
  if (t.marks == pw::TeacherMarks::Pen && (t.handwriting & pw::ReadsDigits) != 0) return Kind::kHandScore;
  return Kind::kChoice;
}

// Of the choice questions: one right cell (single choice), not a scoring mode (multiple choice)
// nor accepted sets of cells.
bool singleChoice(int judgeType) {
  const pw::JudgeTraits& t = pw::judgeTraits(judgeType);
  return t.key == pw::AnswerKey::Cells && t.mode == pw::JudgeMode::None;
}

std::vector<int> randomSubset(Rng& rng, int n, int size) {
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  for (int i = 0; i < size; ++i) std::swap(all[i], all[static_cast<size_t>(rng.between(i, n - 1))]);
  std::vector<int> out(all.begin(), all.begin() + size);
  std::sort(out.begin(), out.end());
  return out;
}

std::string joinCells(const std::vector<int>& cells, const char* sep) {
  std::string s;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) s += sep;
    s += std::to_string(cells[i]);
  }
  return s;
}

// What a question needs before it is placed: answers, scores, its size on the page.
void configure(QuestionDef& q, int judgeType, Rng& rng, const Geometry& g, bool natural, const HanziPen* hp) {
  QuestionInfo& in = q.info;
  in.Judge_type = judgeType;
  in.Question_type = judgeType;
  in.Sub_score = List<float>::made();
  in.Multianswer_score = List<float>::made();
  in.Answer_axis = List<int64_t>::made();
  in.Ai_answer = List<List<std::string>>::made();
  in.Ai_answer_axis = List<List<int64_t>>::made();
  in.Check_cells_axis = List<int64_t>::made();
  in.Check_cells_score = List<float>::made();
  in.Sub_check_cells_axis = List<List<int64_t>>::made();
  in.Sub_check_cells_score = List<List<float>>::made();
  in.Score_version = List<int64_t>::made();
  in.Extra_tag = List<int64_t>::made();
  switch (q.kind) {
    case Kind::kChoice: {
      // Multiple choice has a scoring mode; the choice questions other than single choice
      // accept sets of cells.
      const bool multiple = pw::judgeTraits(judgeType).mode == pw::JudgeMode::Scoring;
      const int n = multiple ? 5 : 4;
      in.Options_count = n;
      if (singleChoice(judgeType)) {
        q.answer = {static_cast<int>(rng.between(0, n - 1))};
        in.Answer = std::to_string(q.answer[0]);
        in.Score = 3;
      } else if (multiple && q.instance % 4 != 3) {
        in.Multiselection_calc_mode = q.instance % 4;
        in.Multiselection_calc_stp = in.Multiselection_calc_mode == 1   ? 2.0f
                                     : in.Multiselection_calc_mode == 2 ? 1.5f
                                                                        : 0;
        q.answer = randomSubset(rng, n, static_cast<int>(rng.between(2, 3)));
        in.Answer = joinCells(q.answer, ",");
        in.Score = 4;
      } else {
        // Accepted answer sets: multiple choice in mode 3, or a multi-answer question.
        if (multiple) in.Multiselection_calc_mode = 3;
        q.sets.push_back(randomSubset(rng, n, 2));
        std::vector<int> other;
        do other = randomSubset(rng, n, static_cast<int>(rng.between(1, 3)));
        while (other == q.sets[0]);
        q.sets.push_back(other);
        q.setScores = multiple ? std::vector<float>{4, 2} : std::vector<float>{3, 1.5f};
        in.Answer = joinCells(q.sets[0], "") + "," + joinCells(q.sets[1], "");
        in.Multianswer_score = List<float>(q.setScores);
        in.Score = q.setScores[0];
      }
      q.area.w = g.px(9) + n * g.px(7);
      q.area.h = g.px(5);
      break;
    }
    case Kind::kGrid: {
      const int mode = q.instance % 2 == 0 ? 0 : 1 + (q.instance / 2) % 4;
      in.SatMathMode = mode;
      in.Score = 5;
      if (mode == 0) {
        static const GridEntry pool[] = {
            {"3/4", {"3/4", ".75"}, {"4/3", "7"}},
            {"2.5", {"2.5", "5/2"}, {"25", ".25"}},
            {"12", {"12"}, {"21", "1.2"}},
            {"0.25", {".25", "1/4"}, {"2.5", ".2"}},
            {"2/3", {"2/3", ".666", ".667"}, {".66", "3/2"}},
            {"1.5", {"1.5", "3/2"}, {"15", "1"}},
            {"36", {"36"}, {"63", "3.6"}},
        };
        q.grid = pool[rng.between(0, static_cast<int64_t>(std::size(pool)) - 1)];
      } else {
        static const GridEntry ranges[] = {
            {"1.5,2.5", {"2", "1.75"}, {"3", "1.25"}},
            {"0.2,0.8", {".5", "1/2"}, {".9", "1"}},
            {"10,20", {"15", "12"}, {"25", "9"}},
        };
        q.grid = ranges[rng.between(0, static_cast<int64_t>(std::size(ranges)) - 1)];
      }
      in.Answer = q.grid.answer;
      q.area.w = g.px(2) + 4 * g.px(6.5);
      q.area.h = g.px(12.5) + 12 * g.px(4.2);
      break;
    }
    case Kind::kHand: {
      q.groups = q.instance % 2 == 1;
      if (q.groups) {
        q.cellScores.assign(std::begin(kHalfGroupScores), std::end(kHalfGroupScores));
        in.Score = 25;
        in.Score_version = List<int64_t>{1};
      } else {
        const int full = static_cast<int>(rng.between(4, 8));
        for (int s = 0; s <= full; ++s) q.cellScores.push_back(static_cast<float>(s));
        in.Score = static_cast<float>(full);
      }
      in.Answer = "";
      q.area.h = g.px(26);
      break;
    }
    case Kind::kMultiHand: {
      // Two or three sub-questions, grouped and plain in turn.
      const int m = static_cast<int>(rng.between(2, 3));
      in.Score = 0;
      for (int i = 0; i < m; ++i) {
        const bool grouped = (q.instance + i) % 2 == 1;
        std::vector<float> scores;
        if (grouped) {
          scores.assign(std::begin(kSubGroupScores), std::end(kSubGroupScores));
          in.Score += kSubGroupFull;
        } else {
          const int full = static_cast<int>(rng.between(2, 5));
          for (int v = 0; v <= full; ++v) scores.push_back(static_cast<float>(v));
          in.Score += static_cast<float>(full);
        }
        q.subScores.push_back(scores);
        q.subGroups.push_back(grouped);
        in.Sub_check_cells_score.push_back(List<float>(scores));
        in.Score_version.push_back(grouped ? 1 : 0);
      }
      in.Answer = "";
      q.area.h = g.px(12) + static_cast<int64_t>(m) * g.px(kSubRowPitch);
      break;
    }
    case Kind::kNormal: {
      // The praise cell (score 0 in the list), then score cells 0 to full.
      const int full = static_cast<int>(rng.between(2, 5));
      q.cellScores.push_back(0);
      for (int v = 0; v <= full; ++v) q.cellScores.push_back(static_cast<float>(v));
      in.Score = static_cast<float>(full);
      in.Answer = "";
      q.area.h = g.px(26);
      break;
    }
    case Kind::kBreaks: {
      // Every second question takes a point for each wrong break.
      const int cells = 15;
      const bool penalty = q.instance % 2 == 1;
      std::vector<int> breaks = randomSubset(rng, cells, 4);
      std::string answer, chars;
      for (int c = 0; c < cells; ++c) {
        const bool right = std::find(breaks.begin(), breaks.end(), c) != breaks.end();
        q.cellScores.push_back(right ? 1.0f : penalty ? -1.0f : 0.0f);
        if (c) answer += ",";
        answer += right ? "1" : penalty ? "-1" : "0";
        chars += kBreakChars[c];
      }
      in.Answer = answer;
      in.Char_cn = chars;
      in.Score = 4;
      q.area.w = g.px(9) + 16 * g.px(kBreakPitch);
      q.area.h = g.px(8);
      break;
    }
    case Kind::kStrikes: {
      // Two to four sub-questions of one to three blanks; every second question's full score
      // lies a point below the sum of its sub-scores.
      const int m = static_cast<int>(rng.between(2, 4));
      float sum = 0;
      q.area.h = g.px(1);
      for (int i = 0; i < m; ++i) {
        const float score = static_cast<float>(rng.between(1, 4));
        const int64_t h = g.px(rng.uniform(kBlankMinH, kBlankMaxH));
        std::vector<Box> row;
        for (int64_t k = rng.between(1, 3); k > 0; --k)
          row.push_back({0, 0, g.px(rng.uniform(kBlankMinW, kBlankMaxW)), h});
        q.subCells.push_back(std::move(row));
        q.subScores.push_back({score});
        in.Sub_check_cells_score.push_back(List<float>{score});
        sum += score;
        q.area.h += h + g.px(kBlankGap);
      }
      in.Score = q.instance % 2 == 1 ? sum - 1 : sum;
      in.Answer = "";
      break;
    }
    case Kind::kOnline:
      in.Score = 10;
      q.area.h = g.px(22);
      break;
    case Kind::kFillOne: {
      // One answer of two or three characters, a box each (now and then one more), and score
      // cells 0, 1 and the full score after the boxes.
      q.accepted = {{randomAnswer(rng, static_cast<int>(rng.between(2, 3)), false, natural, hp)}};
      const std::vector<std::string>& a = q.accepted[0][0];
      for (size_t i = 0; i < a.size(); ++i) in.Answer += (i ? "," : "") + a[i];
      const int full = static_cast<int>(rng.between(2, 4));
      in.Score = static_cast<float>(full);
      q.cellScores = {0, 1, static_cast<float>(full)};
      q.blanks.assign(1, std::vector<Box>(a.size() + (rng.chance(0.3) ? 1 : 0)));
      q.area.w = g.px(9) + static_cast<int64_t>(q.blanks[0].size()) * g.px(kCharBox) + g.px(4) + 3 * g.px(kCellPitch);
      q.area.h = g.px(kCharBox) + g.px(2);
      break;
    }
    case Kind::kFillBlanks: {
      // One or two blanks of one to three characters, each with one or two accepted answers
      // (the second differs in one character); match mode 0 and 1 in turn, mode 1 with a box
      // to spare.
      q.matchMode = q.instance % 2;
      in.Ai_answer_match = q.matchMode;
      const int blanks = static_cast<int>(rng.between(1, 2));
      in.Score = blanks == 2 ? 5 : 3;
      q.area.w = g.px(9);
      for (int j = 0; j < blanks; ++j) {
        std::vector<std::vector<std::string>> answers{
            randomAnswer(rng, static_cast<int>(rng.between(1, 3)), q.matchMode == 1, natural, hp)};
        if (rng.chance(0.5)) {
          std::vector<std::string> second = answers[0];
          const size_t k = static_cast<size_t>(rng.between(0, static_cast<int64_t>(second.size()) - 1));
          second[k] = otherCharacter(second[k], rng, hp);
          answers.push_back(second);
        }
        List<std::string> texts = List<std::string>::made();
        for (const auto& ans : answers) {
          std::string t;
          for (const auto& ch : ans) t += ch;
          texts.push_back(t);
        }
        in.Ai_answer.push_back(std::move(texts));
        const size_t boxes = answers[0].size() + (q.matchMode == 1 ? 1 : 0);
        q.blanks.emplace_back(boxes);
        q.accepted.push_back(std::move(answers));
        q.area.w += static_cast<int64_t>(boxes) * g.px(kCharBox) + g.px(kBlankSpacing);
      }
      in.Answer = "";
      q.area.h = g.px(kCharBox) + g.px(2);
      break;
    }
    case Kind::kWord: {
      // One or two accepted words of the vocabulary.
      const std::vector<std::string>& vocabulary = natural ? naturalVocabulary() : englishVocabulary();
      q.words.push_back(rng.pick(vocabulary));
      if (rng.chance(0.5)) {
        std::string second;
        do second = rng.pick(vocabulary);
        while (second == q.words[0]);
        q.words.push_back(second);
      }
      for (const std::string& w : q.words) in.Ai_answer.push_back(List<std::string>{w});
      in.Score = 2;
      in.Answer = "";
      q.area.w = g.px(9) + g.px(kWordAreaW) + g.px(4);
      q.area.h = g.px(kWordAreaH) + g.px(7);
      break;
    }
    case Kind::kHandScore: {
      const HandScoreShape& shape = kHandScoreShapes[static_cast<size_t>(q.instance) % std::size(kHandScoreShapes)];
      in.Score = shape.full;
      in.Answer = "";
      q.tensBox.w = shape.tens ? 1 : 0;
      q.halfBox.w = shape.half ? 1 : 0;
      q.area.h = g.px(12) + g.px(kDigitBoxH) + g.px(1);
      break;
    }
  }
}

void addCells(QuestionDef& q, int page) {
  List<int64_t> axis = List<int64_t>::made();
  for (const Box& c : q.cells) axis.insert(axis.end(), {page, c.x, c.y, c.w, c.h});
  q.info.Check_cells_axis = axis;
  q.info.Check_cells_count = static_cast<int64_t>(q.cells.size());
}

// Prints the question at (bx, by) of page `page` and records its cells.
void place(QuestionDef& q, int page, int64_t bx, int64_t by, int64_t fullWidth, const Geometry& g, Rng& rng,
           Shapes& out) {
  q.page = page;
  q.area.x = bx;
  q.area.y = by;
  if (isWide(q.kind)) q.area.w = fullWidth;
  const float labelDot = static_cast<float>(g.atLeast1(0.4));
  const float smallDot = static_cast<float>(g.atLeast1(0.3));
  const float thin = static_cast<float>(g.atLeast1(0.25));
  const float line = static_cast<float>(g.atLeast1(0.3));
  drawText(out, q.info.Number + ".", static_cast<float>(bx), static_cast<float>(by + g.px(0.5)), labelDot);
  const int64_t lw = g.px(9);
  switch (q.kind) {
    case Kind::kChoice: {
      const int n = static_cast<int>(q.info.Options_count);
      for (int k = 0; k < n; ++k) {
        Box b{bx + lw + k * g.px(7), by + g.px(1), g.px(5), g.px(3)};
        q.cells.push_back(b);
        out.push_back(ring(b, thin, kBoxInk));
        centredText(out, std::string(1, static_cast<char>('A' + k)), b, smallDot, kBoxInk);
      }
      q.info.Check_cells_fill_w = std::lround(0.75 * q.cells[0].w);
      q.info.Check_cells_fill_h = std::lround(0.6 * q.cells[0].h);
      break;
    }
    case Kind::kGrid: {
      static const char* const columns[4] = {".123456789", "/.0123456789", "/.0123456789", ".0123456789"};
      const int64_t x0 = bx + g.px(2);
      std::string chars;
      for (int c = 0; c < 4; ++c) {
        const int64_t cx = x0 + c * g.px(6.5);
        out.push_back(frame({cx, by + g.px(6), g.px(5.5), g.px(5)}, line, kPrintInk));
        for (const char* p = columns[c]; *p; ++p) {
          // Rows: bar, point, then the digits 0 to 9, the same in every column.
          const int row = *p == '/' ? 0 : *p == '.' ? 1 : 2 + (*p - '0');
          Box b{cx, by + g.px(12.5) + row * g.px(4.2), g.px(5), g.px(3)};
          q.cells.push_back(b);
          q.labels.emplace_back(1, *p);
          out.push_back(ring(b, thin, kBoxInk));
          centredText(out, std::string(1, *p), b, smallDot, kBoxInk);
          chars += *p;
        }
      }
      q.info.Char_cn = chars;
      q.info.Check_cells_fill_w = std::lround(0.7 * q.cells[0].w);
      q.info.Check_cells_fill_h = std::lround(0.6 * q.cells[0].h);
      break;
    }
    case Kind::kHand:
    case Kind::kNormal: {
      q.writeBox = {bx + lw, by, q.area.w - lw, g.px(16)};
      out.push_back(frame(q.writeBox, line, kPrintInk));
      for (size_t i = 0; i < q.cellScores.size(); ++i) {
        Box b{bx + lw + static_cast<int64_t>(i) * g.px(kCellPitch), by + g.px(18), g.px(kCellW), g.px(kCellH)};
        q.cells.push_back(b);
        out.push_back(frame(b, line, kPrintInk));
        if (q.kind == Kind::kNormal && i == 0) {
          // The praise cell shows a star.
          const double cx = b.x + b.w / 2.0, cy = b.y + b.h / 2.0, r = g.px(1.6);
          for (int k = 0; k < 3; ++k) {
            const double a = k * 3.14159265358979323846 / 3;
            out.push_back(segment(cx - r * std::cos(a), cy - r * std::sin(a), cx + r * std::cos(a),
                                  cy + r * std::sin(a), smallDot, kPrintInk));
          }
        } else {
          centredText(out, scoreText(q.cellScores[i]), b, smallDot, kPrintInk);
        }
      }
      q.info.Check_cells_score = List<float>(q.cellScores);
      break;
    }
    case Kind::kMultiHand: {
      q.writeBox = {bx + lw, by, q.area.w - lw, g.px(10)};
      out.push_back(frame(q.writeBox, line, kPrintInk));
      for (size_t i = 0; i < q.subScores.size(); ++i) {
        const int64_t rowY = by + g.px(11.5) + static_cast<int64_t>(i) * g.px(kSubRowPitch);
        drawText(out, std::to_string(i + 1), static_cast<float>(bx + lw), static_cast<float>(rowY + g.px(1.5)),
                 smallDot);
        std::vector<Box> row;
        List<int64_t> axis = List<int64_t>::made();
        for (size_t j = 0; j < q.subScores[i].size(); ++j) {
          Box b{bx + lw + g.px(5) + static_cast<int64_t>(j) * g.px(kCellPitch), rowY, g.px(kCellW), g.px(kCellH)};
          row.push_back(b);
          out.push_back(frame(b, line, kPrintInk));
          centredText(out, scoreText(q.subScores[i][j]), b, smallDot, kPrintInk);
          axis.insert(axis.end(), {page, b.x, b.y, b.w, b.h});
        }
        q.subCells.push_back(std::move(row));
        q.info.Sub_check_cells_axis.push_back(std::move(axis));
      }
      break;
    }
    case Kind::kBreaks: {
      const int64_t glyph = g.px(kBreakGlyph);
      for (int k = 0; k < 16; ++k) {
        const int64_t gx = bx + lw + k * g.px(kBreakPitch);
        drawPseudoGlyph(out, rng.next(), static_cast<float>(gx), static_cast<float>(by + g.px(2)),
                        static_cast<float>(glyph));
        const int64_t reach = static_cast<int64_t>(std::ceil(std::max(1.0, glyph / 9.0) / 2)) + 1;
        if (k < 15) q.cells.push_back({gx + glyph + reach + g.px(kBreakClear), by, g.px(kBreakCellW), g.px(8)});
      }
      q.info.Check_cells_score = List<float>(q.cellScores);
      break;
    }
    case Kind::kStrikes: {
      // Each sub-question a row: its number, then its blanks as underlined boxes.
      int64_t rowY = by + g.px(1);
      for (size_t i = 0; i < q.subCells.size(); ++i) {
        drawText(out, std::to_string(i + 1), static_cast<float>(bx + lw), static_cast<float>(rowY + g.px(1)), smallDot);
        int64_t x = bx + lw + g.px(5);
        List<int64_t> axis = List<int64_t>::made();
        for (Box& b : q.subCells[i]) {
          b.x = x;
          b.y = rowY;
          out.push_back(segment(b.x, b.y + b.h, b.x + b.w, b.y + b.h, line, kPrintInk));
          axis.insert(axis.end(), {page, b.x, b.y, b.w, b.h});
          x += b.w + g.px(kBlankGap);
        }
        q.info.Sub_check_cells_axis.push_back(std::move(axis));
        rowY += q.subCells[i].front().h + g.px(kBlankGap);
      }
      break;
    }
    case Kind::kOnline:
      q.writeBox = {bx + lw, by, q.area.w - lw, q.area.h};
      out.push_back(frame(q.writeBox, line, kPrintInk));
      break;
    case Kind::kFillOne:
    case Kind::kFillBlanks: {
      // Each blank a row of boxes on the question's line: rules across, separators shared.
      int64_t x = bx + lw;
      const int64_t y = by + g.px(1), b = g.px(kCharBox);
      const int64_t rule = static_cast<int64_t>(line);
      for (std::vector<Box>& row : q.blanks) {
        const int64_t n = static_cast<int64_t>(row.size());
        out.push_back(box({x, y, n * b + rule, rule}, kPrintInk));
        out.push_back(box({x, y + b, n * b + rule, rule}, kPrintInk));
        List<int64_t> axis = List<int64_t>::made();
        for (int64_t k = 0; k <= n; ++k) out.push_back(box({x + k * b, y, rule, b + rule}, kPrintInk));
        for (int64_t k = 0; k < n; ++k) {
          row[static_cast<size_t>(k)] = {x + k * b, y, b + rule, b + rule};
          axis.insert(axis.end(), {page, x + k * b, y, b + rule, b + rule});
        }
        if (q.kind == Kind::kFillOne)
          q.info.Answer_axis = axis;
        else
          q.info.Ai_answer_axis.push_back(std::move(axis));
        x += n * b + (q.kind == Kind::kFillOne ? g.px(4) : g.px(kBlankSpacing));
      }
      if (q.kind == Kind::kFillOne) {
        for (size_t i = 0; i < q.cellScores.size(); ++i) {
          Box c{x + static_cast<int64_t>(i) * g.px(kCellPitch), y + (b - g.px(kCellH)) / 2, g.px(kCellW), g.px(kCellH)};
          q.cells.push_back(c);
          out.push_back(frame(c, line, kPrintInk));
          centredText(out, scoreText(q.cellScores[i]), c, smallDot, kPrintInk);
        }
        q.info.Check_cells_score = List<float>(q.cellScores);
      }
      break;
    }
    case Kind::kWord: {
      // The writing area is left clear (the judge cuts it, and 15 rows under it, as it is);
      // four small corner marks 3 mm outside show it.
      q.writeBox = {bx + lw, by + g.px(2), g.px(kWordAreaW), g.px(kWordAreaH)};
      const Box& a = q.writeBox;
      const double o = g.px(3), len = g.px(2);
      for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy) {
          const double x = cx ? a.x + a.w + o : a.x - o, y = cy ? a.y + a.h + o : a.y - o;
          const double dx = cx ? -len : len, dy = cy ? -len : len;
          out.push_back(segment(x, y, x + dx, y, line, kPrintInk));
          out.push_back(segment(x, y, x, y + dy, line, kPrintInk));
        }
      q.info.Ai_answer_axis.push_back(List<int64_t>{page, a.x, a.y, a.w, a.h});
      break;
    }
    case Kind::kHandScore: {
      // The student's writing area, then the score boxes under it: tens, units, a point and the
      // half-point box.
      q.writeBox = {bx + lw, by, q.area.w - lw, g.px(10)};
      out.push_back(frame(q.writeBox, line, kPrintInk));
      const int64_t y = by + g.px(12), w = g.px(kDigitBoxW), h = g.px(kDigitBoxH);
      int64_t x = bx + lw;
      List<int64_t> row0 = List<int64_t>::made();
      if (q.tensBox.w > 0) {
        q.tensBox = {x, y, w, h};
        x += w + g.px(kDigitBoxGap);
        row0.insert(row0.end(), {page, q.tensBox.x, q.tensBox.y, q.tensBox.w, q.tensBox.h});
      }
      q.unitsBox = {x, y, w, h};
      row0.insert(row0.end(), {page, q.unitsBox.x, q.unitsBox.y, q.unitsBox.w, q.unitsBox.h});
      out.push_back(frame(q.unitsBox, line, kPrintInk));
      if (q.tensBox.w > 0) out.push_back(frame(q.tensBox, line, kPrintInk));
      q.info.Sub_check_cells_axis.push_back(std::move(row0));
      if (q.halfBox.w > 0) {
        x += w + g.px(kHalfBoxGap);
        q.halfBox = {x, y, w, h};
        out.push_back(frame(q.halfBox, line, kPrintInk));
        const double d = g.px(0.6);
        out.push_back({Shape::kDisc, static_cast<float>(x - g.px(2.5) - d), static_cast<float>(y + h - g.px(1) - 2 * d),
                       static_cast<float>(x - g.px(2.5) + d), static_cast<float>(y + h - g.px(1)), 0, kPrintInk});
        q.info.Sub_check_cells_axis.push_back(List<int64_t>{page, q.halfBox.x, q.halfBox.y, q.halfBox.w, q.halfBox.h});
      }
      break;
    }
  }
  addCells(q, page);
}

void pageFrame(Shapes& out, const Geometry& g, int page, uint64_t seed) {
  const int64_t W = g.pageW(), H = g.pageH();
  out.push_back(
      frame({g.px(10), g.px(10), W - 2 * g.px(10), H - 2 * g.px(10)}, static_cast<float>(g.atLeast1(0.5)), kPrintInk));
  const int64_t m = g.px(4);
  for (Box b : {Box{g.px(12), g.px(12), m, m}, Box{W - g.px(12) - m, g.px(12), m, m},
                Box{g.px(12), H - g.px(12) - m, m, m}, Box{W - g.px(12) - m, H - g.px(12) - m, m, m}})
    out.push_back(box(b, kPrintInk));
  // A line of made-up text heads every page; page numbers from 1 at the foot.
  Rng rng(seed);
  for (int k = 0; k < 10; ++k)
    drawPseudoGlyph(out, rng.next(), static_cast<float>(g.px(60) + k * g.px(7)), static_cast<float>(g.px(16)),
                    static_cast<float>(g.px(5)));
  const std::string num = std::to_string(page + 1);
  const float dot = static_cast<float>(g.atLeast1(0.4));
  drawText(out, num, static_cast<float>(W / 2) - textWidth(num, dot) / 2, static_cast<float>(H - g.px(16)), dot);
}

std::string designSection(const Options& o, Design& d, int section, Rng rng) {
  const Geometry& g = d.g;
  SectionDef s;
  s.section = section;
  s.paperKey = d.uuid + std::to_string(section);
  s.code = paperCode(s.paperKey);
  s.pages.resize(static_cast<size_t>(o.pages));
  for (int p = 0; p < o.pages; ++p) pageFrame(s.pages[p], g, p, rng.next());
  Shapes& p0 = s.pages[0];

  // Paper code at the top left, its digits under it.
  QrSymbol qr;
  if (std::string err = encodeQr(s.code, qr); !err.empty()) return err;
  s.codeBox = {g.px(20), g.px(20), qr.size * d.module, qr.size * d.module};
  drawQr(p0, qr, s.codeBox.x, s.codeBox.y, d.module, kPrintInk);
  drawText(p0, s.code, s.codeBox.fx0(), static_cast<float>(s.codeBox.y + s.codeBox.h + 4 * d.module + g.px(0.5)),
           static_cast<float>(g.atLeast1(0.25)));

  // Student number: a label field for the student's code, bubbles, or both.
  SectionInfo& info = s.info;
  info.Section = section;
  info.Page_count = o.pages;
  info.Page_rotate = List<int64_t>::made();
  info.Page_range = List<int64_t>::made();
  for (int p = 0; p < o.pages; ++p) {
    info.Page_rotate.push_back(0);
    info.Page_range.insert(info.Page_range.end(),
                           {g.px(10), g.px(10), g.pageW() - 2 * g.px(10), g.pageH() - 2 * g.px(10)});
  }
  info.Student_number_mode = o.student == StudentMode::kBubbles ? 0 : o.student == StudentMode::kCode ? 1 : 2;
  info.Student_number_count = o.studentDigits;
  info.Student_number_axis = List<int64_t>::made();
  const float thin = static_cast<float>(g.atLeast1(0.25));
  if (o.student != StudentMode::kBubbles) {
    s.sticker = {g.px(148), g.px(15), g.px(44), g.px(30)};
    p0.push_back(frame(s.sticker, thin, kPrintInk));
  }
  for (int k = 0; k < 3; ++k)
    drawPseudoGlyph(p0, rng.next(), static_cast<float>(g.px(20) + k * g.px(5)), static_cast<float>(g.px(48)),
                    static_cast<float>(g.px(4)));
  if (o.student != StudentMode::kCode) {
    const float dot = static_cast<float>(g.atLeast1(0.3));
    s.bubbles.resize(static_cast<size_t>(o.studentDigits));
    for (int i = 0; i < o.studentDigits; ++i) {
      for (int j = 0; j < 10; ++j) {
        Box b{g.px(20) + i * g.px(6.5), g.px(54) + j * g.px(4.2), g.px(5), g.px(3)};
        s.bubbles[i].push_back(b);
        p0.push_back(ring(b, thin, kBoxInk));
        centredText(p0, std::to_string(j), b, dot, kBoxInk);
        info.Student_number_axis.insert(info.Student_number_axis.end(), {0, b.x, b.y, b.w, b.h});
      }
    }
    info.Student_number_fill_w = std::lround(0.75 * s.bubbles[0][0].w);
    info.Student_number_fill_h = std::lround(0.6 * s.bubbles[0][0].h);
  }

  // Absence box.
  for (int k = 0; k < 2; ++k)
    drawPseudoGlyph(p0, rng.next(), static_cast<float>(g.px(152) + k * g.px(5)), static_cast<float>(g.px(50)),
                    static_cast<float>(g.px(4)));
  s.absence = {g.px(166), g.px(50), g.px(8), g.px(5)};
  p0.push_back(frame(s.absence, thin, kBoxInk));
  info.Absence_axis = List<int64_t>{0,
                                    s.absence.x,
                                    s.absence.y,
                                    s.absence.w,
                                    s.absence.h,
                                    std::lround(0.7 * s.absence.w),
                                    std::lround(0.6 * s.absence.h)};

  // Questions, numbered from 1 in every section, flowed over the pages.
  std::vector<QuestionDef> qs;
  for (size_t t = 0; t < o.judgeTypes.size(); ++t) {
    const int jt = o.judgeTypes[t];
    const int count = o.perTypeEach.empty() ? o.perType : o.perTypeEach[t];
    for (int k = 0; k < count; ++k) {
      QuestionDef q;
      q.kind = kindOf(jt);
      q.instance = k;
      q.info.Number = std::to_string(qs.size() + 1);
      configure(q, jt, rng, g, o.naturalGlyphs, hanziPen(o));
      qs.push_back(std::move(q));
    }
  }
  const int64_t left = g.px(16), right = g.pageW() - g.px(16), bottom = g.pageH() - g.px(20), gap = g.px(3);
  auto topOf = [&](int page) { return page == 0 ? g.px(102) : g.px(26); };
  int page = 0;
  int64_t x = left, y = topOf(0), rowH = 0;
  const size_t n = qs.size();
  for (size_t i = 0; i < n; ++i) {
    QuestionDef& q = qs[i];
    const int target = static_cast<int>(i * static_cast<size_t>(o.pages) / std::max<size_t>(n, 1));
    if (target > page) {
      page = target;
      x = left;
      y = topOf(page);
      rowH = 0;
    }
    const bool wide = isWide(q.kind);
    const int64_t w = wide ? right - left : q.area.w;
    if (x > left && x + w > right) {
      x = left;
      y += rowH + gap;
      rowH = 0;
    }
    if (y + q.area.h > bottom) {
      ++page;
      x = left;
      y = topOf(page);
      rowH = 0;
    }
    if (page >= o.pages)
      return "the questions do not fit on " + std::to_string(o.pages) + " page(s): use more pages or fewer questions";
    place(q, page, x, y, right - left, g, rng, s.pages[page]);
    x += w + gap;
    rowH = std::max(rowH, q.area.h);
  }

  info.Questions = List<QuestionInfo>::made();
  s.pic.Section = section;
  s.pic.Questions = List<QuestionPicInfo>::made();
  for (const QuestionDef& q : qs) {
    info.Questions.push_back(q.info);
    s.pic.Questions.push_back({q.info.Number, std::to_string(q.page), q.area.x, q.area.y, q.area.w, q.area.h});
  }
  s.questions = std::move(qs);
  d.sections.push_back(std::move(s));
  return {};
}

std::string design(const Options& o, Design& d) {
  if (std::string err = checkOptions(o); !err.empty()) return err;
  Rng master(o.seed);
  d.g.dpi = o.modelDpi;
  d.module = d.g.px(0.762);
  d.uuid = o.uuid;
  if (d.uuid.empty()) {
    Rng r = master.fork(1);
    d.uuid = std::to_string(r.between(1, 9));
    while (d.uuid.size() < 18) d.uuid += std::to_string(r.between(0, 9));
  }
  for (int s = 0; s < o.sections; ++s)
    if (std::string err = designSection(o, d, s, master.fork(100 + static_cast<uint64_t>(s))); !err.empty()) return err;

  ModelAxisInfo& m = d.layout;
  m.Uuid = d.uuid;
  m.Name = "synthetic paper " + std::to_string(o.seed);
  m.Subject_id = 1;
  m.Type = 1;
  m.Fullmk_print_start = List<int64_t>{0, d.g.px(140), d.g.px(40)};
  m.Picture_dpi = o.variant200 ? 200 : o.modelDpi;
  m.Sourcepages = o.pages;
  m.Sections = List<SectionInfo>::made();
  d.pics.Uuid = d.uuid;
  d.pics.Sections = List<SectionPicInfo>::made();
  for (const SectionDef& s : d.sections) {
    m.Sections.push_back(s.info);
    d.pics.Sections.push_back(s.pic);
  }
  float full = 0;
  for (const QuestionDef& q : d.sections[0].questions) full += q.info.Score;
  m.Full_marks = full;
  return {};
}

// ---------------------------------------------------------------- expected judging

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---------------------------------------------------------------- one sheet

struct SheetPlan {
  SheetTruth truth;
  std::vector<Shapes> content;  // per page: what the student and teacher added
  std::vector<int> sides[2];    // pages of the side with the code, of the other side
};

void pencilFill(Shapes& out, const Box& b, Rng& rng, const Geometry& g) {
  const double grow = g.px(0.15), jitter = std::max<double>(1, g.px(0.2));
  const double dx = rng.uniform(-jitter, jitter) * 0.5, dy = rng.uniform(-jitter, jitter) * 0.5;
  const uint8_t v = static_cast<uint8_t>(rng.between(30, 70));
  out.push_back({Shape::kDisc, static_cast<float>(b.x - grow + dx), static_cast<float>(b.y - grow + dy),
                 static_cast<float>(b.x + b.w + grow + dx), static_cast<float>(b.y + b.h + grow + dy), 0,
                 Rgb{v, v, v}});
}

// Hand-written looking strokes inside a box.
void scribble(Shapes& out, const Box& b, Rng& rng, const Geometry& g) {
  const double w = std::max<double>(1, g.px(0.4));
  const double margin = g.px(2);
  const int words = static_cast<int>(rng.between(2, 4));
  double x = b.x + margin;
  const double y0 = b.y + margin, y1 = b.y + b.h - margin;
  for (int k = 0; k < words && x < b.x + b.w - margin - g.px(12); ++k) {
    const double len = rng.uniform(g.px(8), g.px(20));
    double px = x, py = rng.uniform(y0, y1);
    const int pts = static_cast<int>(rng.between(4, 9));
    for (int i = 0; i < pts; ++i) {
      const double nx = std::min(x + len, px + rng.uniform(g.px(1), g.px(4)));
      const double ny = std::clamp(py + rng.uniform(-g.px(3), g.px(3)), y0, y1);
      out.push_back(segment(px, py, nx, ny, w, kPencil));
      px = nx;
      py = ny;
    }
    x += len + g.px(4);
  }
}

// A red tick in a cell, `size` of the full tick (shrunk about the cell's centre).
void redTick(Shapes& out, const Box& c, Rng& rng, const Geometry& g, double size = 1) {
  const double w = std::max<double>(1, g.px(0.5));
  const double cx = c.x + 0.5 * c.w, cy = c.y + 0.5 * c.h;
  auto at = [&](double fx, double fy, double& x, double& y) {
    x = cx + (fx - 0.5) * c.w * size;
    y = cy + (fy - 0.5) * c.h * size;
  };
  double ax, ay, bx, by, ex, ey;
  if (rng.chance(0.7)) {
    at(0.25, 0.5, ax, ay);
    at(0.45, 0.78, bx, by);
    at(0.8, 0.22, ex, ey);
    out.push_back(segment(ax, ay, bx, by, w, kRedPen));
    out.push_back(segment(bx, by, ex, ey, w, kRedPen));
  } else {
    at(0.75, 0.22, ax, ay);
    at(0.25, 0.78, bx, by);
    out.push_back(segment(ax, ay, bx, by, w, kRedPen));
  }
}

// A red dot too small to count as a mark.
void redDot(Shapes& out, const Box& c, Rng& rng, const Geometry& g) {
  const double r = g.dpi >= 200 ? 0.06 : 0.08;  // mm: a few pixels of the page the judge reads
  const double x = c.x + rng.uniform(0.35, 0.65) * c.w, y = c.y + rng.uniform(0.35, 0.65) * c.h;
  const double d = r * g.dpi / 25.4;
  out.push_back({Shape::kDisc, static_cast<float>(x - d), static_cast<float>(y - d), static_cast<float>(x + d),
                 static_cast<float>(y + d), 0, kRedPen});
}

// The teacher's red marks on cells first..last of one run: nothing, a dot that is no mark, or
// a tick, sometimes with a second smaller one in another cell of the run. Returns the cell
// the judge should recognise (the larger tick), -1 when none.
int markRun(const std::vector<Box>& cells, int first, int last, bool marks, Rng& rng, const Geometry& g, Shapes& out) {
  if (!marks) return -1;
  const double r = rng.uniform();
  if (r < 0.12) return -1;
  if (r < 0.24) {
    redDot(out, cells[static_cast<size_t>(rng.between(first, last))], rng, g);
    return -1;
  }
  const int k = static_cast<int>(rng.between(first, last));
  redTick(out, cells[static_cast<size_t>(k)], rng, g);
  if (last > first && rng.chance(0.3)) {
    int j = static_cast<int>(rng.between(first, last - 1));
    if (j >= k) ++j;
    redTick(out, cells[static_cast<size_t>(j)], rng, g, 0.55);
  }
  return k;
}

float largestOf(const std::vector<float>& v, size_t from = 0) {
  float best = 0;
  for (size_t i = from; i < v.size(); ++i) best = std::max(best, v[i]);
  return best;
}

// A slanted break stroke, upper right to lower left, about 20 degrees from the vertical.
void breakStroke(Shapes& out, const Box& c, Rng& rng, const Geometry& g) {
  const double cx = c.x + c.w / 2.0 + rng.uniform(-0.5, 0.5) * g.px(0.3);
  const double top = c.y + g.px(1), bottom = c.y + c.h - g.px(1);
  const double half = std::tan(20 * 3.14159265358979323846 / 180) * (bottom - top) / 2;
  out.push_back(segment(cx + half, top, cx - half, bottom, std::max<double>(1, g.px(0.45)), kPencil));
}

// The teacher's red strokes over a blank, running 1.5 mm past its top and bottom: a slash
// rises to the right, a backslash to the left.
enum class Strike { kNone, kBackslash, kSlash, kCross, kAllCrossed, kSlashAndBackslash };

void strikeBlank(Shapes& out, const Box& b, bool slash, bool backslash, Rng& rng, const Geometry& g) {
  const double w = std::max<double>(1, g.px(0.5));
  const double top = b.y - g.px(1.5), bottom = b.y + b.h + g.px(1.5);
  const double run = (bottom - top) / std::tan(rng.uniform(50, 60) * 3.14159265358979323846 / 180);
  const double x0 = b.x + rng.uniform(0.2, 0.5) * (b.w - run);
  if (slash) out.push_back(segment(x0, bottom, x0 + run, top, w, kRedPen));
  if (backslash) out.push_back(segment(x0, top, x0 + run, bottom, w, kRedPen));
}

// Strikes one sub-question's blanks; true when the judge takes its score away.
bool strikeSubQuestion(Shapes& out, const std::vector<Box>& blanks, Rng& rng, const Geometry& g) {
  const int n = static_cast<int>(blanks.size());
  auto kind = static_cast<Strike>(rng.between(0, 5));
  if (kind == Strike::kSlashAndBackslash && n < 2) kind = Strike::kCross;
  const size_t one = static_cast<size_t>(rng.between(0, n - 1));
  switch (kind) {
    case Strike::kNone:
      return false;
    case Strike::kBackslash:
      strikeBlank(out, blanks[one], false, true, rng, g);
      return true;
    case Strike::kSlash:
      strikeBlank(out, blanks[one], true, false, rng, g);
      return false;
    case Strike::kCross:
      strikeBlank(out, blanks[one], true, true, rng, g);
      return true;
    case Strike::kAllCrossed:
      for (const Box& b : blanks) strikeBlank(out, b, true, true, rng, g);
      return true;
    case Strike::kSlashAndBackslash: {
      const size_t other = (one + 1) % blanks.size();
      strikeBlank(out, blanks[one], true, false, rng, g);
      strikeBlank(out, blanks[other], false, true, rng, g);
      return false;
    }
  }
  return false;
}

// The teacher's digit in red in a score box: the pen's size, width, place and slant vary.
void redDigit(Shapes& out, const Box& b, int digit, Rng& rng, const Geometry& g) {
  const double mm = g.dpi / 25.4;
  GlyphPen pen;
  pen.height = rng.uniform(6, 8.5) * mm;
  pen.width = rng.uniform(0.35, 0.6) * mm;
  pen.slant = rng.uniform(-5, 5);
  pen.ink = GlyphInk::kRed;
  pen.seed = rng.next();
  const double cx = b.x + b.w / 2.0 + rng.uniform(-1.2, 1.2) * mm;
  const double cy = b.y + b.h / 2.0 + rng.uniform(-1.2, 1.2) * mm;
  drawGlyph(out, *glyphFor(std::to_string(digit)), cx, cy, pen);
}

// What the teacher writes into the score boxes of a type 12 question: nothing, a few red pixels,
// or a score (sometimes above the full score, with a half digit 5 or 0). digits receives what the
// boxes show: tens, units, half point, -1 for a box without a digit.
void writeHandScore(const QuestionDef& q, bool marks, Rng& rng, const Geometry& g, Shapes& out, int digits[3]) {
  digits[0] = digits[1] = digits[2] = -1;
  if (!marks) return;
  const double r = rng.uniform();
  if (r < 0.12) return;
  if (r < 0.22) {
    const Box& b = q.halfBox.w > 0 && rng.chance(0.5) ? q.halfBox : q.unitsBox;
    redDot(out, b, rng, g);
    return;
  }
  const int full = static_cast<int>(q.info.Score);
  if (q.tensBox.w > 0) {
    // Over the full score now and then; the digits stay inside the judge's limits.
    const int top = full / 10 * 10 + 9;
    const int v =
        rng.chance(0.2) ? static_cast<int>(rng.between(full + 1, top)) : static_cast<int>(rng.between(0, full));
    if (v >= 10 || rng.chance(0.15)) digits[0] = v / 10;
    if (v < 10 && digits[0] == 0 && rng.chance(0.3)) {
      // Tens 0 alone.
    } else {
      digits[1] = v % 10;
    }
  } else {
    digits[1] = static_cast<int>(rng.between(0, full));
  }
  if (q.halfBox.w > 0) {
    const double h = rng.uniform();
    if (h < 0.45)
      digits[2] = 5;
    else if (h < 0.65)
      digits[2] = 0;
  }
  if (digits[0] >= 0) redDigit(out, q.tensBox, digits[0], rng, g);
  if (digits[1] >= 0) redDigit(out, q.unitsBox, digits[1], rng, g);
  if (digits[2] >= 0) redDigit(out, q.halfBox, digits[2], rng, g);
}

// The student's writing in a row of character boxes: glyph k in box k, "" leaves it empty;
// natural: digits and letters as natural pen paths.
void writeCharacters(Shapes& out, const std::vector<Box>& boxes, const std::vector<std::string>& written, Rng& rng,
                     const Geometry& g, bool natural, const HanziPen* hp) {
  const double mm = g.dpi / 25.4;
  for (size_t k = 0; k < boxes.size() && k < written.size(); ++k) {
    if (written[k].empty()) continue;
    GlyphPen pen;
    pen.height = rng.uniform(5, 6.5) * mm;
    pen.width = rng.uniform(0.35, 0.5) * mm;
    pen.seed = rng.next();
    const Box& b = boxes[k];
    if (hp && groupOf(written[k]) == CharGroup::kHanzi) {
      if (auto it = hp->medians.find(written[k]); it != hp->medians.end()) {
        // Chinese characters fill more of their box than digits and letters.
        pen.height *= 1.25;
        drawHanziPen(out, it->second, b.x + b.w / 2.0 + rng.uniform(-0.5, 0.5) * mm,
                     b.y + b.h / 2.0 + rng.uniform(-0.5, 0.5) * mm, pen);
        continue;
      }
    }
    if (natural && hasNaturalPath(written[k])) {
      const double cx = b.x + b.w / 2.0 + rng.uniform(-0.5, 0.5) * mm;
      const double cy = b.y + b.h / 2.0 + rng.uniform(-0.5, 0.5) * mm;
      drawNaturalGlyph(out, written[k], cx, cy, pen);
      continue;
    }
    drawGlyph(out, *glyphFor(written[k]), b.x + b.w / 2.0 + rng.uniform(-0.5, 0.5) * mm,
              b.y + b.h / 2.0 + rng.uniform(-0.5, 0.5) * mm, pen);
  }
}

// What a student writes into a blank's boxes for an answer: the answer from box `from` on, one
// character wrong, one box left empty, or nothing. Glyph classes per box.
std::vector<std::string> fillInWriting(const std::vector<std::string>& answer, size_t boxes, size_t from, Rng& rng,
                                       const HanziPen* hp) {
  std::vector<std::string> w(boxes);
  const double r = rng.uniform();
  if (r >= 0.9) return w;
  for (size_t i = 0; i < answer.size() && from + i < boxes; ++i) w[from + i] = writtenFor(answer[i]);
  const size_t k = from + static_cast<size_t>(rng.between(0, static_cast<int64_t>(answer.size()) - 1));
  if (k < boxes && r >= 0.55 && r < 0.75)
    w[k] = writtenFor(otherCharacter(answer[k - from], rng, hp));
  else if (k < boxes && r >= 0.75)
    w[k].clear();
  return w;
}

MarkTruth markAt(int64_t type, int64_t page, double x, double y) {
  MarkTruth m;
  m.Type = type;
  m.Page = page;
  m.X = x;
  m.Y = y;
  return m;
}

void fillGrid(const std::string& entry, QuestionDef& q, std::vector<int>& cells, Shapes& out, Rng& rng,
              const Geometry& g) {
  // Left-aligned from column 0; column c's cells follow the first cells of the columns before it.
  static const int firstCell[4] = {0, 10, 22, 34};
  for (size_t c = 0; c < entry.size() && c < 4; ++c) {
    for (int k = firstCell[c]; k < (c + 1 < 4 ? firstCell[c + 1] : 45); ++k) {
      if (q.labels[k][0] == entry[c]) {
        cells.push_back(k);
        pencilFill(out, q.cells[k], rng, g);
        break;
      }
    }
  }
}

QuestionTruth actOn(QuestionDef& q, bool absent, const Options& o, Rng& rng, const Geometry& g, Shapes& out) {
  QuestionTruth t;
  t.Number = q.info.Number;
  t.JudgeType = q.info.Judge_type;
  t.Cells = List<int64_t>::made();
  std::vector<int> chosen;
  switch (q.kind) {
    case Kind::kChoice: {
      const int n = static_cast<int>(q.cells.size());
      if (!absent) {
        const double r = rng.uniform();
        if (singleChoice(static_cast<int>(q.info.Judge_type))) {
          if (r < 0.65)
            chosen = q.answer;
          else if (r < 0.9)
            chosen = {(q.answer[0] + static_cast<int>(rng.between(1, n - 1))) % n};
        } else if (!q.sets.empty()) {
          if (r < 0.35)
            chosen = q.sets[0];
          else if (r < 0.55)
            chosen = q.sets[1];
          else if (r < 0.85)
            chosen = randomSubset(rng, n, static_cast<int>(rng.between(1, 3)));
        } else {
          if (r < 0.4)
            chosen = q.answer;
          else if (r < 0.6)
            chosen = {q.answer[static_cast<size_t>(rng.between(0, static_cast<int64_t>(q.answer.size()) - 1))]};
          else if (r < 0.85)
            chosen = randomSubset(rng, n, static_cast<int>(rng.between(1, 3)));
        }
      }
      for (int c : chosen) pencilFill(out, q.cells[c], rng, g);
      for (int c : chosen) t.Cells.push_back(c);
      if (singleChoice(static_cast<int>(q.info.Judge_type))) {
        t.Score = !chosen.empty() && chosen[0] == q.answer[0] ? q.info.Score : 0;
      } else {
        const int64_t mode = q.sets.empty() ? q.info.Multiselection_calc_mode : 3;
        t.Score =
            multiChoiceScore(chosen, q.answer, mode, q.info.Multiselection_calc_stp, q.info.Score, q.sets, q.setScores);
      }
      break;
    }
    case Kind::kGrid: {
      std::string entry;
      if (!absent) {
        const double r = rng.uniform();
        if (r < 0.6)
          entry = rng.pick(q.grid.right);
        else if (r < 0.85)
          entry = rng.pick(q.grid.wrong);
      }
      fillGrid(entry, q, chosen, out, rng, g);
      std::vector<int> values;
      for (int k : chosen) {
        const char l = q.labels[k][0];
        values.push_back(l == '.' ? -1 : l == '/' ? -2 : l - '0');
      }
      for (int c : chosen) t.Cells.push_back(c);
      const bool right =
          !values.empty() &&
          gridInAccepts(gridInReading(values), parseSatAnswer(q.info.Answer, q.info.SatMathMode), q.info.SatMathMode);
      t.Score = right ? q.info.Score : 0;
      break;
    }
    case Kind::kHand: {
      if (!absent) scribble(out, q.writeBox, rng, g);
      const bool marks = o.redMarks && !absent;
      if (!q.groups) {
        const int k = markRun(q.cells, 0, static_cast<int>(q.cells.size()) - 1, marks, rng, g, out);
        if (k >= 0) {
          t.Cells.push_back(k);
          t.Score = q.cellScores[static_cast<size_t>(k)];
        } else {
          t.Score = largestOf(q.cellScores);
        }
      } else {
        // Tens, units and halves, each judged on its own.
        struct Group {
          int first, last;
        };
        const Group groups[3] = {{12, 14}, {2, 11}, {0, 1}};
        float sum = 0;
        for (const Group& gr : groups) {
          const int k = markRun(q.cells, gr.first, gr.last, marks, rng, g, out);
          if (k < 0) continue;
          t.Cells.push_back(k);
          sum += q.cellScores[static_cast<size_t>(k)];
        }
        t.Score = std::min(sum, q.info.Score);
      }
      break;
    }
    case Kind::kMultiHand: {
      if (!absent) scribble(out, q.writeBox, rng, g);
      const bool marks = o.redMarks && !absent;
      t.Cells = List<int64_t>();  // this judge leaves RecResult alone
      t.SubCells = List<List<int64_t>>::made();
      float sum = 0;
      for (size_t i = 0; i < q.subCells.size(); ++i) {
        const std::vector<float>& scores = q.subScores[i];
        List<int64_t> rec = List<int64_t>::made();
        if (!q.subGroups[i]) {
          const int k = markRun(q.subCells[i], 0, static_cast<int>(scores.size()) - 1, marks, rng, g, out);
          if (k >= 0) rec.push_back(k);
          sum += k >= 0 ? scores[static_cast<size_t>(k)] : largestOf(scores);
        } else {
          // Units (cells 2 to 7), then halves (cells 0 and 1); the running sum is held to the
          // question's full score after the sub-question.
          for (const auto& gr : {std::array<int, 2>{2, 7}, std::array<int, 2>{0, 1}}) {
            const int k = markRun(q.subCells[i], gr[0], gr[1], marks, rng, g, out);
            if (k < 0) continue;
            rec.push_back(k);
            sum += scores[static_cast<size_t>(k)];
          }
          sum = std::min(sum, q.info.Score);
        }
        t.SubCells.push_back(std::move(rec));
      }
      t.Score = std::min(sum, q.info.Score);
      break;
    }
    case Kind::kNormal: {
      if (!absent) scribble(out, q.writeBox, rng, g);
      const bool marks = o.redMarks && !absent;
      if (marks && rng.chance(0.4)) {
        redTick(out, q.cells[0], rng, g);
        t.Cells.push_back(0);
      }
      const int k = markRun(q.cells, 1, static_cast<int>(q.cells.size()) - 1, marks, rng, g, out);
      if (k >= 0) {
        t.Cells.push_back(k);
        t.Score = q.cellScores[static_cast<size_t>(k)];
      } else {
        t.Score = largestOf(q.cellScores, 1);
      }
      break;
    }
    case Kind::kBreaks: {
      for (size_t c = 0; c < q.cells.size(); ++c) {
        const bool right = q.cellScores[c] > 0;
        if (absent || !rng.chance(right ? 0.8 : 0.08)) continue;
        breakStroke(out, q.cells[c], rng, g);
        t.Cells.push_back(static_cast<int64_t>(c));
        t.MarkedScore += q.cellScores[c];
      }
      t.Score = 0;  // this judge leaves the question's score to its readers
      break;
    }
    case Kind::kStrikes: {
      // Pencil answers in the blanks, then the teacher's strokes; no recognised cells.
      t.SubCells = List<List<int64_t>>::made();
      float sum = 0;
      for (size_t i = 0; i < q.subCells.size(); ++i) {
        if (!absent)
          for (const Box& b : q.subCells[i]) scribble(out, b, rng, g);
        const bool struck = o.redMarks && !absent && strikeSubQuestion(out, q.subCells[i], rng, g);
        if (!struck) sum += q.subScores[i][0];
        t.SubCells.push_back(List<int64_t>::made());
      }
      t.Score = std::min(sum, q.info.Score);
      break;
    }
    case Kind::kOnline:
      if (!absent) scribble(out, q.writeBox, rng, g);
      t.Score = 0;
      break;
    case Kind::kFillOne: {
      // The teacher ticks a score cell now and then; otherwise the boxes are recognised.
      t.Marks = List<MarkTruth>::made();
      const bool marks = o.redMarks && !absent;
      const int k =
          marks && rng.chance(0.35) ? markRun(q.cells, 0, static_cast<int>(q.cells.size()) - 1, true, rng, g, out) : -1;
      const std::vector<std::string>& answer = q.accepted[0][0];
      std::vector<std::string> written(q.blanks[0].size());
      if (!absent) written = fillInWriting(answer, written.size(), 0, rng, hanziPen(o));
      writeCharacters(out, q.blanks[0], written, rng, g, o.naturalGlyphs, hanziPen(o));
      for (const auto& w : written) t.Written.push_back(w);
      if (k >= 0) {
        t.Cells.push_back(k);
        t.Score = q.cellScores[static_cast<size_t>(k)];
        t.Marks.push_back(markAt(0, 0, 0, 0));
      } else {
        t.Score = fillInAccurate(answer, written).matched ? q.info.Score : 0;
        t.Marks.push_back(
            markAt(t.Score > 0 ? 1 : 2, q.page, q.area.x + (q.area.w - 1) / 2, q.area.y + (q.area.h - 1) / 2));
      }
      break;
    }
    case Kind::kFillBlanks: {
      t.Marks = List<MarkTruth>::made();
      const float share = q.info.Score / static_cast<float>(q.blanks.size());
      for (size_t j = 0; j < q.blanks.size(); ++j) {
        const std::vector<Box>& boxes = q.blanks[j];
        const auto& answers = q.accepted[j];
        const std::vector<std::string>& chosen =
            answers[static_cast<size_t>(rng.between(0, static_cast<int64_t>(answers.size()) - 1))];
        // Match mode 1: now and then the answer starts one box later.
        const size_t from = q.matchMode == 1 && rng.chance(0.5) ? 1 : 0;
        std::vector<std::string> written(boxes.size());
        if (!absent) written = fillInWriting(chosen, boxes.size(), from, rng, hanziPen(o));
        writeCharacters(out, boxes, written, rng, g, o.naturalGlyphs, hanziPen(o));
        for (const auto& w : written) t.Written.push_back(w);
        FillInMatch r;
        for (const auto& a : answers) {
          r = q.matchMode == 0 ? fillInAccurate(a, written) : fillInVague(a, written);
          if (r.matched) break;
        }
        if (r.matched) t.Score += share;
        const int64_t at = r.position >= 1 && r.position < static_cast<int64_t>(boxes.size()) ? r.position : 0;
        const Box& b = boxes[static_cast<size_t>(at)];
        t.Marks.push_back(markAt(r.matched ? 1 : 2, q.page, b.x + b.w / 2, b.y + b.h / 2));
      }
      t.Level = 1;
      break;
    }
    case Kind::kWord: {
      // An accepted word, another word of the vocabulary, or nothing.
      const std::vector<std::string>& vocabulary = o.naturalGlyphs ? naturalVocabulary() : englishVocabulary();
      std::string word;
      const double r = rng.uniform();
      if (absent || r >= 0.85) {
      } else if (r < 0.55) {
        word = rng.pick(q.words);
      } else {
        do word = rng.pick(vocabulary);
        while (std::find(q.words.begin(), q.words.end(), word) != q.words.end());
      }
      const bool right = std::find(q.words.begin(), q.words.end(), word) != q.words.end();
      if (!word.empty()) {
        const double mm = g.dpi / 25.4;
        GlyphPen pen;
        pen.height = rng.uniform(7, 9) * mm;
        pen.width = rng.uniform(0.35, 0.5) * mm;
        pen.seed = rng.next();
        const double cx = q.writeBox.x + q.writeBox.w / 2.0 + rng.uniform(-2, 2) * mm;
        const double cy = q.writeBox.y + q.writeBox.h / 2.0 + rng.uniform(-1, 1) * mm;
        if (o.naturalGlyphs)
          drawNaturalWord(out, word, cx, cy, g.dpi / static_cast<double>(kScanDpi), q.writeBox.w - 4 * mm, pen);
        else
          drawWord(out, word, cx, cy, pen);
      }
      t.Written = List<std::string>{word};
      t.Score = right ? q.info.Score : 0;
      // The level is fixed for the right word and for an empty area; another word's depends on
      // how its code compares.
      t.Level = right || word.empty() ? 1 : -1;
      t.Marks =
          List<MarkTruth>{markAt(right ? 1 : 2, q.page, q.area.x + (q.area.w - 1) / 2, q.area.y + (q.area.h - 1) / 2)};
      break;
    }
    case Kind::kHandScore: {
      if (!absent) scribble(out, q.writeBox, rng, g);
      int d[3];
      writeHandScore(q, o.redMarks && !absent, rng, g, out, d);
      t.Digits = List<int64_t>{d[0], d[1], d[2]};
      float score = 0;
      if (d[0] >= 0) score += static_cast<float>(10 * d[0]);
      if (d[1] >= 0) score += static_cast<float>(d[1]);
      if (d[2] > 0) score += 0.5f;
      if (d[0] < 0 && d[1] < 0 && d[2] < 0) {
        t.Cells.push_back(-1);
        score = q.info.Score;
      }
      t.Score = std::min(score, q.info.Score);
      break;
    }
  }
  return t;
}

// The code made unreadable: one finder pattern blotted out and strokes across the data.
void damageCode(Shapes& out, const Box& code, int64_t module, Rng& rng) {
  const int64_t n = code.w / module;
  out.push_back(box({code.x + (n - 8) * module, code.y - module / 2, 9 * module, 9 * module}, Rgb{25, 25, 25}));
  for (int k = 0; k < 3; ++k) {
    const double y0 = code.y + rng.uniform(0.2, 0.8) * code.h, y1 = code.y + rng.uniform(0.2, 0.8) * code.h;
    out.push_back(segment(code.x, y0, code.x + code.w, y1, 1.5 * module, kPencil));
  }
}

std::string planSheet(const Options& o, Design& d, int sheet, Rng rng, SheetPlan& plan) {
  SectionDef& s = d.sections[static_cast<size_t>((sheet - 1) % o.sections)];
  const Geometry& g = d.g;
  SheetTruth& t = plan.truth;
  t.Sheet = sheet;
  t.Section = s.section;
  t.PaperKey = s.paperKey;
  t.ScaleX = rng.uniform(o.scaleX.lo, o.scaleX.hi);
  t.ScaleY = rng.uniform(o.scaleY.lo, o.scaleY.hi);
  t.Skew = rng.uniform(o.skew.lo, o.skew.hi);
  t.ShiftX = rng.uniform(o.shiftX.lo, o.shiftX.hi);
  t.ShiftY = rng.uniform(o.shiftY.lo, o.shiftY.hi);
  t.QuarterTurn = rng.pick(o.turns);
  t.CodeSide = rng.pick(o.codeSides);
  for (const SheetGeometry& given : o.geometry) {
    if (given.sheet != sheet) continue;
    t.ScaleX = given.scaleX;
    t.ScaleY = given.scaleY;
    t.Skew = given.skew;
    t.QuarterTurn = given.turn;
    t.CodeSide = given.codeSide;
  }
  t.CodeReadable = !contains(o.damaged, sheet);
  t.Absent = contains(o.absent, sheet);
  plan.content.assign(static_cast<size_t>(o.pages), Shapes{});
  Shapes& p0 = plan.content[0];

  for (int i = 0; i < o.studentDigits; ++i) t.StudentNumber += static_cast<char>('0' + rng.between(0, 9));
  const bool sticker = o.student == StudentMode::kCode || (o.student == StudentMode::kBoth && rng.chance(0.7));
  if (sticker) {
    t.StudentCode = "stu " + t.StudentNumber;
    QrSymbol qr;
    if (std::string err = encodeQr(t.StudentCode, qr); !err.empty()) return err;
    drawQr(p0, qr, s.sticker.x + g.px(4), s.sticker.y + g.px(4), d.module, kPrintInk);
  }
  if (o.student != StudentMode::kCode)
    for (int i = 0; i < o.studentDigits; ++i) pencilFill(p0, s.bubbles[i][t.StudentNumber[i] - '0'], rng, g);
  if (t.Absent) {
    const int64_t in = g.atLeast1(0.5);
    p0.push_back(box({s.absence.x + in, s.absence.y + in, s.absence.w - 2 * in, s.absence.h - 2 * in}, kPencil));
  }
  if (!t.CodeReadable) damageCode(p0, s.codeBox, d.module, rng);

  t.Questions = List<QuestionTruth>::made();
  for (QuestionDef& q : s.questions) {
    QuestionTruth qt = actOn(q, t.Absent, o, rng, g, plan.content[static_cast<size_t>(q.page)]);
    t.TotalScore += qt.Score;
    t.Questions.push_back(std::move(qt));
  }
  if (o.pages == 1) {
    plan.sides[0] = {0};
  } else if (o.pages == 2) {
    plan.sides[0] = {0};
    plan.sides[1] = {1};
  } else {
    plan.sides[0] = {0, 1};
    plan.sides[1] = {2, 3};
  }
  return {};
}

Affine quarterTurn(int degrees, double w, double h) {
  switch (degrees) {
    case 90:
      return {0, -1, h, 1, 0, 0};
    case 180:
      return {-1, 0, w, 0, -1, h};
    case 270:
      return {0, 1, 0, -1, 0, w};
    default:
      return {};
  }
}

std::string renderSheet(const Options& o, const Design& d, const SheetPlan& plan, const SectionDef& s,
                        const std::string& scanDir, int& fileNo, SheetTruth& t) {
  const Geometry& g = d.g;
  const bool a3 = o.pages == 4;
  const int sideW = static_cast<int>(std::lround((a3 ? 420.0 : 210.0) * kScanDpi / 25.4));
  const int sideH = static_cast<int>(std::lround(297.0 * kScanDpi / 25.4));
  const double k = static_cast<double>(kScanDpi) / g.dpi;
  const double modelW = static_cast<double>(g.pageW()) * (a3 ? 2 : 1), modelH = static_cast<double>(g.pageH());
  t.Sides = List<SideTruth>::made();
  const int order[2] = {t.CodeSide == 0 ? 0 : 1, t.CodeSide == 0 ? 1 : 0};
  for (int which : order) {
    // The other side of the sheet shows the skew and the sideways shift mirrored, and
    // turns the other way.
    const double skew = which == 0 ? t.Skew : -t.Skew;
    const double tx = which == 0 ? t.ShiftX : -t.ShiftX;
    const int turn = which == 0 ? static_cast<int>(t.QuarterTurn) : (360 - static_cast<int>(t.QuarterTurn)) % 360;
    const Affine upright = Affine::translate(sideW / 2.0 + tx, sideH / 2.0 + t.ShiftY)
                               .after(Affine::rotate(skew))
                               .after(Affine::scale(k * t.ScaleX, k * t.ScaleY))
                               .after(Affine::translate(-modelW / 2, -modelH / 2));
    const Affine toScan = quarterTurn(turn, sideW, sideH).after(upright);
    Canvas canvas(sideW, sideH);
    SideTruth side;
    side.Pages = List<int64_t>::made();
    side.Affine = List<List<double>>::made();
    side.Turn = turn;
    const std::vector<int>& pages = plan.sides[which];
    for (size_t j = 0; j < pages.size(); ++j) {
      const Affine offset = Affine::translate(static_cast<double>(j) * g.pageW(), 0);
      draw(canvas, s.pages[static_cast<size_t>(pages[j])], upright.after(offset));
      draw(canvas, plan.content[static_cast<size_t>(pages[j])], upright.after(offset));
      const Affine a = toScan.after(offset);
      side.Pages.push_back(pages[j]);
      side.Affine.push_back(List<double>{a.a, a.b, a.c, a.d, a.e, a.f});
    }
    tintAndNoise(canvas, o.tint, o.noise, o.seed * 1000003u + static_cast<uint64_t>(fileNo));
    const Canvas turned = turnClockwise(canvas, turn);
    char name[32];
    if (o.jpegScans)
      std::snprintf(name, sizeof name, "%04d.jpg", fileNo);
    else
      std::snprintf(name, sizeof name, "%d", fileNo);
    const std::string path = scanDir + name;
    std::string err = o.jpegScans ? writeJpeg(turned, o.jpegQuality, path) : writeBmp(turned, path);
    if (!err.empty()) return err;
    side.File = name;
    t.Sides.push_back(std::move(side));
    ++fileNo;
  }
  return {};
}

void lowerKeys(Json& j) {
  if (j.is_object()) {
    Json out = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      std::string k = it.key();
      for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      Json v = it.value();
      lowerKeys(v);
      out[k] = std::move(v);
    }
    j = std::move(out);
  } else if (j.is_array()) {
    for (Json& e : j) lowerKeys(e);
  }
}

std::string lowerKeyText(const std::string& compact) {
  Json j = Json::parse(compact);
  lowerKeys(j);
  return j.dump();
}

std::string writeText(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "open " + path + ": " + std::strerror(errno);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return "write " + path + ": failed";
  return {};
}

bool validSpan(const Span& s, double lo, double hi) {
  return std::isfinite(s.lo) && std::isfinite(s.hi) && s.lo <= s.hi && s.lo >= lo && s.hi <= hi;
}

std::string modelName(const SectionDef& s, const std::string& ext, const std::string& page) {
  if (ext == ".png") return s.paperKey.substr(0, s.paperKey.size() - 1) + "_" + s.paperKey.back() + "_" + page + ".png";
  return s.paperKey + "_" + page + ext;
}

}  // namespace

const std::vector<std::string>& englishVocabulary() {
  static const std::vector<std::string> words{"apple", "tree", "book", "milk", "sun", "dog", "fish", "bird"};
  return words;
}

const std::vector<std::string>& naturalVocabulary() {
  static const std::vector<std::string> words = vocabularyWords(WordSplit::kHeldOut);
  return words;
}

std::string paperCode(const std::string& paperKey) {
  int sums[3] = {0, 0, 0};
  for (char c : paperKey)
    for (int b = 0; b < 3; ++b) sums[b] += ((c - '0') >> b) & 1;
  const int check = (sums[0] & 1) | ((sums[1] & 1) << 1) | ((sums[2] & 1) << 2);
  return paperKey + static_cast<char>('0' + check);
}

std::string checkOptions(const Options& o) {
  if (o.sheets < 0 || o.sheets > 9999) return "sheets must be 0 to 9999";
  if (o.pages != 1 && o.pages != 2 && o.pages != 4) return "pages must be 1, 2 or 4";
  if (o.sections < 1 || o.sections > 10) return "sections must be 1 to 10";
  if (o.modelDpi != 100 && o.modelDpi != 200) return "model dpi must be 100 or 200";
  if (o.variant200 && o.modelDpi != 100) return "the 200-dpi variant goes with 100-dpi model pages";
  static const char* const exts[] = {".png", ".Jpeg", ".jpg", ".jpeg", ".Jpg"};
  if (std::find(std::begin(exts), std::end(exts), o.modelExt) == std::end(exts))
    return "model pictures are .png, .Jpeg, .jpg, .jpeg or .Jpg";
  if (!validSpan(o.scaleX, 0.5, 1.5) || !validSpan(o.scaleY, 0.5, 1.5)) return "print scales must lie in 0.5 to 1.5";
  if (!validSpan(o.skew, -20, 20)) return "skew must lie in -20 to 20 degrees";
  if (!validSpan(o.shiftX, -500, 500) || !validSpan(o.shiftY, -500, 500))
    return "shifts must lie in -500 to 500 pixels";
  if (!o.hanziStrokes.empty()) {
    if (!o.naturalGlyphs) return "Chinese pen paths go with natural glyphs";
    std::string err;
    if (!hanziPen(o, &err)) return err;
  }
  if (o.turns.empty()) return "no quarter turn to draw from";
  for (int t : o.turns)
    if (t != 0 && t != 90 && t != 180 && t != 270) return "quarter turns are 0, 90, 180 or 270";
  if (o.codeSides.empty()) return "no code side to draw from";
  for (int c : o.codeSides)
    if (c != 0 && c != 1) return "the code side is 0 or 1";
  for (const SheetGeometry& g : o.geometry) {
    const std::string which = "sheet " + std::to_string(g.sheet) + " geometry: ";
    if (g.sheet < 1 || g.sheet > o.sheets) return which + "no such sheet";
    if (!validSpan({g.scaleX, g.scaleX}, 0.5, 1.5) || !validSpan({g.scaleY, g.scaleY}, 0.5, 1.5))
      return which + "print scales must lie in 0.5 to 1.5";
    if (!validSpan({g.skew, g.skew}, -20, 20)) return which + "skew must lie in -20 to 20 degrees";
    if (g.turn != 0 && g.turn != 90 && g.turn != 180 && g.turn != 270)
      return which + "quarter turns are 0, 90, 180 or 270";
    if (g.codeSide != 0 && g.codeSide != 1) return which + "the code side is 0 or 1";
  }
  for (int n : o.damaged)
    if (n < 1 || n > o.sheets) return "damaged sheet " + std::to_string(n) + " is not a sheet number";
  for (int n : o.absent)
    if (n < 1 || n > o.sheets) return "absent sheet " + std::to_string(n) + " is not a sheet number";
  if (!std::isfinite(o.noise) || o.noise < 0 || o.noise > 100) return "noise must lie in 0 to 100";
  if (o.jpegQuality < 1 || o.jpegQuality > 100) return "jpeg quality must be 1 to 100";
  if (o.judgeTypes.empty()) return "no judge type";
  for (int j : o.judgeTypes)
    if (!pw::isJudgeType(j)) return "judge type " + std::to_string(j) + " is none the judges know";
  if (o.perType < 1 || o.perType > 20) return "questions per judge type must be 1 to 20";
  if (!o.perTypeEach.empty() && o.perTypeEach.size() != o.judgeTypes.size())
    return "one question count per judge type, or one for all";
  for (int n : o.perTypeEach)
    if (n < 0 || n > 20) return "questions per judge type must be 0 to 20";
  if (o.studentDigits < 1 || o.studentDigits > 18) return "student numbers have 1 to 18 digits";
  const auto writesWords = [](int j) { return (pw::judgeTraits(j).handwriting & pw::ReadsEnglish) != 0; };
  if (o.naturalGlyphs && std::any_of(o.judgeTypes.begin(), o.judgeTypes.end(), writesWords) &&
      naturalVocabulary().empty())
    return std::string("natural glyphs write English words from ") + kDictionaryPath +
           " (package wamerican), which cannot be read";
  if (!o.uuid.empty()) {
    if (o.uuid.size() < 17 || o.uuid.size() > 23) return "the uuid has 17 to 23 digits (paper codes have 19 to 25)";
    for (char c : o.uuid)
      if (c < '0' || c > '9') return "the uuid is made of digits";
  }
  return {};
}

std::string buildLayout(const Options& o, ModelAxisInfo& layout, ModelPicInfo& pics) {
  Design d;
  if (std::string err = design(o, d); !err.empty()) return err;
  layout = d.layout;
  pics = d.pics;
  return {};
}

std::string layoutFileText(const ModelAxisInfo& layout) { return lowerKeyText(toJson(layout)); }
std::string picFileText(const ModelPicInfo& pics) { return lowerKeyText(toJson(pics)); }

std::string generate(const Options& o, const std::string& outDir, Truth* truthOut) {
  try {
    Design d;
    if (std::string err = design(o, d); !err.empty()) return err;
    const fs::path root(outDir);
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec)) return "output folder " + outDir + " is not empty";
    const fs::path tmpl = root / "template", scans = root / "scans";
    fs::create_directories(tmpl);
    fs::create_directories(scans);
    const std::string tmplDir = fs::absolute(tmpl).string() + "/";
    const std::string scanDir = fs::absolute(scans).string() + "/";

    Truth truth;
    truth.Seed = o.seed;
    truth.Uuid = d.uuid;
    truth.Pages = o.pages;
    truth.ModelDpi = o.modelDpi;
    truth.ScanDpi = kScanDpi;
    truth.TemplateFolder = tmplDir;
    truth.ScanFolder = scanDir;
    truth.ScanPattern = o.jpegScans ? "****.jpg" : "";
    truth.Sections = List<SectionTruth>::made();
    truth.Sheets = List<SheetTruth>::made();

    if (std::string err = writeText(tmplDir + "JSON.txt", layoutFileText(d.layout)); !err.empty()) return err;
    if (std::string err = writeText(tmplDir + "JSON_PIC_CARD.txt", picFileText(d.pics)); !err.empty()) return err;
    const Geometry& g = d.g;
    for (const SectionDef& s : d.sections) {
      SectionTruth st;
      st.Section = s.section;
      st.PaperKey = s.paperKey;
      st.PaperCode = s.code;
      st.ModelFiles = List<std::string>::made();
      st.CodeBox = List<int64_t>{s.codeBox.x, s.codeBox.y, s.codeBox.w, s.codeBox.h};
      for (int p = 0; p < o.pages; ++p) {
        Canvas c(static_cast<int>(g.pageW()), static_cast<int>(g.pageH()));
        draw(c, s.pages[static_cast<size_t>(p)], Affine{});
        const std::string name = modelName(s, o.modelExt, std::to_string(p));
        std::string err = o.modelExt == ".png" ? writePng(c, tmplDir + name) : writeJpeg(c, 95, tmplDir + name);
        if (!err.empty()) return err;
        st.ModelFiles.push_back(name);
      }
      if (o.variant200) {
        Canvas c(static_cast<int>(2 * g.pageW()), static_cast<int>(2 * g.pageH()));
        draw(c, s.pages[0], Affine::scale(2, 2));
        const std::string name = modelName(s, o.modelExt, "0_200dpi");
        std::string err = o.modelExt == ".png" ? writePng(c, tmplDir + name) : writeJpeg(c, 95, tmplDir + name);
        if (!err.empty()) return err;
        st.VariantFile = name;
      }
      truth.Sections.push_back(std::move(st));
    }

    Rng master(o.seed);
    int fileNo = 1;
    for (int sheet = 1; sheet <= o.sheets; ++sheet) {
      SheetPlan plan;
      if (std::string err = planSheet(o, d, sheet, master.fork(1000 + static_cast<uint64_t>(sheet)), plan);
          !err.empty())
        return err;
      const SectionDef& s = d.sections[static_cast<size_t>((sheet - 1) % o.sections)];
      if (std::string err = renderSheet(o, d, plan, s, scanDir, fileNo, plan.truth); !err.empty()) return err;
      truth.Sheets.push_back(std::move(plan.truth));
    }
    if (!o.digitNnPara.empty())
      if (std::string err = nnkit::writeOccupancyParams(nnkit::Net::kDigit, o.digitNnPara); !err.empty()) return err;
    if (o.jpegScans) {
      const std::string ini = "[scan]\npath=" + scanDir + "\nstart=1\npattern=****.jpg\n";
      if (std::string err = writeText(scanDir + "scan.ini", ini); !err.empty()) return err;
    }
    Json tj = Json::parse(toJson(truth));
    if (std::string err = writeText((root / "truth.json").string(), tj.dump(1) + "\n"); !err.empty()) return err;
    if (truthOut != nullptr) *truthOut = std::move(truth);
    return {};
  } catch (const std::exception& e) {
    return std::string("sheetgen: ") + e.what();
  }
}

}  // namespace pw::sheetgen
