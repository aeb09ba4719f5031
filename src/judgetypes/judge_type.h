// Judge types of a question (`judge_type` of the layout, `JudgeType` of the result) and what
// the rest of the system knows of each: one row per type in PW_JUDGE_TYPES below. The worker,
// sheetgen, the stand-in web service and the desktop branch on these traits, never on lists of
// type numbers; the desktop's pages read them from common/JudgeTypes.js, which the judgetypesjs
// tool writes from this table. Alone and without dependencies, so that everyone can include it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace pw {

// The teacher's marks a judge reads on the sheet.
enum class TeacherMarks : uint8_t {
  None,
  Pen,         // marks in the pen the settings name: red ink under red pen mode 0
  RedStrokes,  // red strokes, whatever the pen mode
};

// Handwriting networks that read a question (bits of JudgeTraits::handwriting).
enum HandwritingNet : uint8_t {
  ReadsDigits = 1,
  ReadsLetters = 2,
  ReadsHanzi = 4,
  ReadsEnglish = 8,
};

// The answer key a template gives a question.
enum class AnswerKey : uint8_t {
  None,        // no key: the teacher marks the sheet, on paper or online
  Cells,       // `answer` names the right cells
  CellScores,  // `answer` gives every cell's score
  GridIn,      // `answer` holds the accepted values or a range
  FillIn,      // `answer` holds the accepted texts, comma-separated
  Written,     // `ai_answer` holds the accepted texts or words of each writing area
  Sets,        // `answer` holds accepted sets of cells, `multianswer_score` their scores
};

// The template field that says how a judge compares; a template with a value the judge does
// not know is refused.
enum class JudgeMode : uint8_t {
  None,
  Scoring,  // multiselection_calc_mode 0-3 (3: accepted sets of cells, as AnswerKey::Sets)
  GridIn,   // sat_math_mode 0-4
  Match,    // ai_answer_match 0-1
};

// How the review page scores a question as the reviewer changes it; the web service works out
// the page's totals by the same rules.
enum class ScoringRule : uint8_t {
  None,        // no judge type: nothing is worked out again
  ScoreCells,  // the teacher's ticked score cell (with carry groups their sum); none: full marks
  Ticked,      // the ticked cell's score; a network's reading stands until a cell is ticked
  Choices,     // multiple choice by its scoring mode
  CellSum,     // the sum of the ticked cells' scores; the score is shown, never edited
  Online,      // the online marker's score; the reviewer may type another
  Typed,       // the recogniser's score; the reviewer may type another
  Kept,        // the recogniser's score, kept
  Praise,      // a praise cell (scoring nothing), then score cells of which one is ticked
};

// What the review page flags as missing while a question lacks it.
enum class MissingFlag : uint8_t {
  None,
  Answer,   // the student's answer (no cell read)
  Marking,  // the teacher's marking (no score cell ticked)
};

// Sub-questions, each with lists of its own (`SubGridDetail`, `SubRecResult`).
enum class SubParts : uint8_t {
  None,
  ScoreCells,  // rows of score cells; the scanning page sends their cells as the answer
  Blanks,      // underlined blanks that red strokes take back
};

struct JudgeTraits {
  int64_t number = -1;
  std::string_view name;
  TeacherMarks marks = TeacherMarks::None;
  uint8_t handwriting = 0;     // HandwritingNet bits: the networks that read the question
  bool networkScored = false;  // a network's reading gives the score, with its confidence
  AnswerKey key = AnswerKey::None;
  JudgeMode mode = JudgeMode::None;
  ScoringRule rule = ScoringRule::None;
  MissingFlag flag = MissingFlag::None;
  SubParts parts = SubParts::None;
  bool cellChars = false;        // its cells are named by the printed characters of `char_cn`
  bool hiddenCells = false;      // its cells are neither drawn over the picture nor labelled
  bool recognisedShown = false;  // the page outlines its recognised cells with the scan boxes
  bool scoreUploaded = false;    // the scanning page sends the recognised score with the answer
  bool unreadMinusOne = false;   // RecResult [-1] says the judge read nothing
};

// One row per judge type: X(name, number, the traits that differ from JudgeTraits' defaults, in
// the order JudgeTraits declares them). Adding a type is adding its row here and its judge to
// the table of judging/judges.cpp; `cmake --build <build> --target judge-types-js` then writes
// the desktop's JudgeTypes.js again.
#define PW_JUDGE_TYPES(X)                                                                                           \
  X(HandJudge, 0, .marks = TeacherMarks::Pen, .rule = ScoringRule::ScoreCells, .flag = MissingFlag::Marking,        \
    .recognisedShown = true)                                                                                        \
  X(SingleSelection, 1, .key = AnswerKey::Cells, .rule = ScoringRule::Ticked, .flag = MissingFlag::Answer,          \
    .recognisedShown = true)                                                                                        \
  X(MultiSelection, 2, .key = AnswerKey::Cells, .mode = JudgeMode::Scoring, .rule = ScoringRule::Choices,           \
    .flag = MissingFlag::Answer, .recognisedShown = true)                                                           \
  X(WenYanWen, 3, .key = AnswerKey::CellScores, .rule = ScoringRule::CellSum, .cellChars = true,                    \
    .recognisedShown = true)                                                                                        \
  X(OnlineMarked, 4, .rule = ScoringRule::Online, .scoreUploaded = true)                                            \
  X(SatMath, 5, .key = AnswerKey::GridIn, .mode = JudgeMode::GridIn, .rule = ScoringRule::Typed, .cellChars = true, \
    .hiddenCells = true, .scoreUploaded = true)                                                                     \
  X(M2M3TianKong, 6, .handwriting = ReadsDigits | ReadsLetters | ReadsHanzi, .networkScored = true,                 \
    .key = AnswerKey::FillIn, .rule = ScoringRule::Ticked, .scoreUploaded = true)                                   \
  X(M1TianKong, 7, .handwriting = ReadsDigits | ReadsLetters | ReadsHanzi, .networkScored = true,                   \
    .key = AnswerKey::Written, .mode = JudgeMode::Match, .rule = ScoringRule::Ticked, .scoreUploaded = true)        \
  X(AIJudge, 8, .handwriting = ReadsEnglish, .networkScored = true, .key = AnswerKey::Written,                      \
    .rule = ScoringRule::Ticked, .scoreUploaded = true)                                                             \
  X(MultiAnswer, 9, .key = AnswerKey::Sets, .rule = ScoringRule::Kept)                                              \
  X(HandJudgeMultiGrid, 10, .marks = TeacherMarks::Pen, .rule = ScoringRule::Kept, .parts = SubParts::ScoreCells,   \
    .scoreUploaded = true)                                                                                          \
  X(NoJudgeMark, 11, .marks = TeacherMarks::RedStrokes, .rule = ScoringRule::Typed, .parts = SubParts::Blanks,      \
    .scoreUploaded = true)                                                                                          \
  X(HandWrite, 12, .marks = TeacherMarks::Pen, .handwriting = ReadsDigits, .rule = ScoringRule::Typed,              \
    .scoreUploaded = true, .unreadMinusOne = true)                                                                  \
  X(NormalJudge, 13, .marks = TeacherMarks::Pen, .rule = ScoringRule::Praise, .flag = MissingFlag::Marking,         \
    .scoreUploaded = true)

#define PW_JUDGE_TYPE_VALUE(name, number, ...) name = number,
enum JudgeTypeValue : int64_t { PW_JUDGE_TYPES(PW_JUDGE_TYPE_VALUE) };
#undef PW_JUDGE_TYPE_VALUE

#define PW_JUDGE_TYPE_ROW(name_, number_, ...) JudgeTraits{.number = name_, .name = #name_, __VA_ARGS__},
inline constexpr JudgeTraits kJudgeTypes[] = {PW_JUDGE_TYPES(PW_JUDGE_TYPE_ROW)};
#undef PW_JUDGE_TYPE_ROW

// The traits of a number that is no judge type: nothing to read, key or work out.
inline constexpr JudgeTraits kNoJudgeType{};

constexpr const JudgeTraits* findJudgeType(int64_t number) {
  for (const JudgeTraits& t : kJudgeTypes)
    if (t.number == number) return &t;
  return nullptr;
}

constexpr bool isJudgeType(int64_t number) { return findJudgeType(number) != nullptr; }

constexpr const JudgeTraits& judgeTraits(int64_t number) {
  const JudgeTraits* t = findJudgeType(number);
  return t != nullptr ? *t : kNoJudgeType;
}

// A judge type read as a number of any kind (a page's JSON): only a whole number names one.
inline const JudgeTraits& judgeTraitsOf(double number) {
  if (!(std::fabs(number) < 9.2e18) || number != std::trunc(number)) return kNoJudgeType;
  return judgeTraits(static_cast<int64_t>(number));
}

// Whether a ticked cell replaces the question's others (of its carry group), so that the
// sheet's other pictures learn of it.
constexpr bool ticksOneCell(const JudgeTraits& t) {
  return t.rule == ScoringRule::ScoreCells || t.rule == ScoringRule::Ticked || t.rule == ScoringRule::Praise;
}

namespace judge_type_checks {
constexpr bool namesAndNumbersDiffer() {
  for (const JudgeTraits& a : kJudgeTypes)
    for (const JudgeTraits& b : kJudgeTypes)
      if (&a != &b && (a.number == b.number || a.name == b.name)) return false;
  return true;
}
constexpr bool numbersNotNegative() {
  for (const JudgeTraits& t : kJudgeTypes)
    if (t.number < 0) return false;
  return true;
}
static_assert(namesAndNumbersDiffer(), "two rows of PW_JUDGE_TYPES share a number or a name");
// A negative number is how the pages say "no judge type".
static_assert(numbersNotNegative(), "a row of PW_JUDGE_TYPES has a negative number");
}  // namespace judge_type_checks

}  // namespace pw
