/*
 * Turns the JSON text of a template's layout and of its picture areas into a table with one entry
 * per section, keyed by the model's uuid plus the section digit. Both texts are decoded into
 * records first. buildLayouts then walks the sections, filling one HwAxisInfo with the
 * student-number bubbles, then the questions, and finally testing their page numbers. Broken
 * values throw from deep inside the helpers and are caught in one place there, so a refused
 * template yields an empty table and status -1. On the way many boxes change from start and size
 * to inclusive corners, while answer boxes and auxiliary marks keep their sizes. Bounds in pixels
 * need the size of a real page, so layoutOutsidePage tests those separately on a finished layout.
 */
#include "layout.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>

#include "file_io.h"
#include "judge_type.h"
#include "log.h"
#include "numeric.h"
#include "utf.h"

namespace pw {

namespace {

// The multiple-choice scoring mode whose answer holds accepted sets of cells.
constexpr int64_t kCalcAnswerSets = 3;

// Largest multiple-choice scoring mode and grid-in comparison mode a judge knows.
constexpr int64_t kLastCalcMode = 3;
constexpr int64_t kLastSatMathMode = 4;
// Largest size a score of a template may have, either way: far above the full marks of any
// paper, far below what would swamp a sheet's total.
constexpr double kLargestScore = 1000;

// Corner arithmetic on outside numbers wraps instead of overflowing.
int64_t lastPixel(int64_t start, int64_t size) {
  // The result is the last pixel inside the box, not the first one past it: start 100 and size 20
  // give 119, and size 1 gives the start itself. The sum is done unsigned because signed overflow
  // would be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(size) - 1u);
}

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one empty part, so the
// result has at least one element. The parts are views into s and must not outlive its characters.
std::vector<std::string_view> splitComma(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(',', from);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(from));
      return parts;
    }
    parts.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

// [page, x, y, w, h] groups into [page, x1, y1, x2, y2]; an incomplete last group is dropped.
std::vector<int64_t> cornerGroups(const std::vector<int64_t>& groups) {
  std::vector<int64_t> out;
  // Integer division rounds down to whole groups, so 13 values reserve room for 10, the same
  // groups the loop below copies.
  out.reserve(groups.size() / 5 * 5);
  for (size_t g = 0; g + 5 <= groups.size(); g += 5) {
    out.push_back(groups[g]);
    out.push_back(groups[g + 1]);
    out.push_back(groups[g + 2]);
    out.push_back(lastPixel(groups[g + 1], groups[g + 3]));
    out.push_back(lastPixel(groups[g + 2], groups[g + 4]));
  }
  return out;
}

// Reads the whole text or fails: "12a" is refused because from_chars stops before the end.
// from_chars takes no leading plus, so one is stripped first, but not before a second sign, which
// leaves "+-5" unreadable instead of turning it into -5.
bool parseFloat64(std::string_view s, double& v) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Whether a text that reads as a number reads as a finite one: not "nan" or "inf", and not so
// large that it overflows. Texts that are no number at all are for satValue to judge.
bool finiteOrNoNumber(std::string_view s) {
  // The same sign rule as in parseFloat64, so that both agree on which texts are numbers.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Characters left over, as in "12a", mean the text is no number, which this test lets through.
  if (res.ptr != s.data() + s.size()) return true;
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range either way: an exponent below zero makes it tiny, which is finite.
    const size_t e = s.find_first_of("eE");
    // Both 1e400 and 1e-400 are reported as out of range, so the sign of the exponent tells them
    // apart: the first is refused, the second passes.
    return e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
  }
  // An empty text ends up here with a parse error and passes as no number, while "inf" and "nan"
  // parse without an error and fail the finite test.
  return res.ec != std::errc() || std::isfinite(v);
}

// One grid-in answer part: a decimal, or a fraction with exactly one "/".
bool satValue(std::string_view part, double& v) {
  // With exactly one slash both sides must read as numbers and the divisor must not be zero: "3/4"
  // gives 0.75.
  size_t slashes = static_cast<size_t>(std::count(part.begin(), part.end(), '/'));
  if (slashes == 1) {
    size_t at = part.find('/');
    double num = 0, den = 0;
    if (!parseFloat64(part.substr(0, at), num) || !parseFloat64(part.substr(at + 1), den) || den == 0) return false;
    v = num / den;
  } else {
    // Without a slash this takes the whole part. With two or more it takes the text before the
    // first one, so "1/2/3" reads as 1.
    if (!parseFloat64(part.substr(0, part.find('/')), v)) return false;
  }
  // Accepted values run from 0 to 9999 inclusive. parseSatAnswer relies on the lower bound, since
  // it uses -1 to mark an answer that can't be read.
  return std::isfinite(v) && v >= 0 && v <= 9999;
}

// The last whole digit of a scaled value. For 2/3 the caller passes 6666.67, which is cut to 6666
// and gives 6, the fourth decimal.
int64_t digitAt(double scaled) { return static_cast<int64_t>(truncScaled(scaled)) % 10; }

// The value cut at the grid's precision: three decimals below 1, two from 1.
double satCut(double v) { return v < 1 ? truncScaled(1000 * v) / 1000 : truncScaled(100 * v) / 100; }

// Whether the digit after the grid's precision rounds the value up.
bool satRoundsUp(double v) { return v < 1 ? digitAt(10000 * v) > 4 : digitAt(1000 * v) > 4; }

// Adds one unit in the last kept place without testing whether that is due, so callers ask
// satRoundsUp first. 2/3 gives (666 + 1) / 1000 = 0.667, and 0.9996 carries over to 1.
double satCutUp(double v) { return v < 1 ? (truncScaled(1000 * v) + 1) / 1000 : (truncScaled(100 * v) + 1) / 100; }

// An empty error text means success. A failure is printed here, so callers just stop, and out is
// changed only when the whole file was read.
bool readWhole(const std::string& path, std::string& out) {
  std::string text;
  if (const std::string err = readWholeFile(path, text); !err.empty()) {
    Println(err);
    return false;
  }
  out = std::move(text);
  return true;
}

// Whether every section of the picture-area file carries its section number, so that areas
// can be matched by section. Keys match like the record reader's: case-blind.
bool picSectionsNumbered(const Json& root) {
  // One section without a number makes the answer false for the whole file, and buildLayouts then
  // matches areas by question number alone. An empty section list counts as numbered.
  if (!root.is_object()) return false;
  // The loop doesn't stop at the first match: if keys differ only in case, the last non-null one
  // in iteration order is used.
  const Json* sections = nullptr;
  for (auto it = root.begin(); it != root.end(); ++it)
    if (jsondetail::asciiEqualFold(it.key(), "sections") && !it.value().is_null()) sections = &it.value();
  if (sections == nullptr || !sections->is_array()) return false;
  for (const Json& sec : *sections) {
    if (!sec.is_object()) return false;
    // A section number that is present but null counts as missing.
    bool has = false;
    for (auto it = sec.begin(); it != sec.end(); ++it)
      if (jsondetail::asciiEqualFold(it.key(), "section") && !it.value().is_null()) has = true;
    if (!has) return false;
  }
  return true;
}

// Boxes [page, x, y, w, h] of a list: whole groups of five, each of positive size. A cut list
// or a box without pixels would be judged as empty on every sheet.
void checkBoxes(const std::string& who, const char* field, const std::vector<int64_t>& groups) {
  // An empty list passes, so optional boxes may be left out.
  if (groups.size() % 5 != 0)
    throw std::runtime_error(who + " " + field + " holds " + std::to_string(groups.size()) +
                             " values, which are no whole boxes of five");
  // A width or height below 1 would put the corner from lastPixel before the start of the box.
  for (size_t g = 0; g + 5 <= groups.size(); g += 5)
    if (groups[g + 3] < 1 || groups[g + 4] < 1)
      throw std::runtime_error(who + " " + field + " box " + std::to_string(g / 5) + " measures " +
                               std::to_string(groups[g + 3]) + " x " + std::to_string(groups[g + 4]) + " pixels");
}

// Zero is allowed and just means there is nothing of the kind.
void checkCount(const std::string& who, const char* field, int64_t n) {
  if (n < 0) throw std::runtime_error(who + " " + field + " is " + std::to_string(n));
}

// Negative scores pass down to the same limit. The finite test is needed on its own, because a
// comparison with NaN is false and would let it through.
void checkScore(const std::string& who, const char* field, float v) {
  if (!std::isfinite(v) || std::fabs(v) > kLargestScore)
    throw std::runtime_error(who + " " + field + " " + sprintln(v) + " is no score (at most " +
                             sprintln(kLargestScore) + " either way)");
}

// What of a question the judges take as given: a value outside what they know would make its
// judgement wrong on every sheet without a word, so the template is refused instead.
void checkQuestionValues(int64_t section, const QuestionInfo& q) {
  // Names the section and question in front of each message, since one template holds many
  // questions and the exception text is what gets printed.
  const std::string who = "section " + std::to_string(section) + ": question " + q.Number;
  const int64_t jt = q.Judge_type;
  // This has to come before judgeTraits is asked. readSubJson looks up the traits again later and
  // relies on this test having passed.
  if (!isJudgeType(jt))
    throw std::runtime_error(who + " has judge type " + std::to_string(jt) + ", which no judge knows");
  const JudgeTraits& traits = judgeTraits(jt);
  // The mode is tested only where the judge type uses it, so a stray value on another kind of
  // question doesn't refuse the template.
  if (traits.mode == JudgeMode::Scoring &&
      (q.Multiselection_calc_mode < 0 || q.Multiselection_calc_mode > kLastCalcMode))
    throw std::runtime_error(who + " has scoring mode " + std::to_string(q.Multiselection_calc_mode) +
                             ", which the judge does not know");
  if (traits.mode == JudgeMode::GridIn && (q.SatMathMode < 0 || q.SatMathMode > kLastSatMathMode))
    throw std::runtime_error(who + " has grid-in mode " + std::to_string(q.SatMathMode) +
                             ", which the judge does not know");
  if (traits.mode == JudgeMode::Match && q.Ai_answer_match != 0 && q.Ai_answer_match != 1)
    throw std::runtime_error(who + " has answer matching mode " + std::to_string(q.Ai_answer_match) +
                             ", which the judge does not know");
  if (traits.key == AnswerKey::GridIn) {
    // Each accepted value is tested by itself, and the two sides of a fraction separately, because
    // "1e999/2" as a whole doesn't read as a number and would slip through. Text that is no number
    // passes here and becomes -1 in parseSatAnswer.
    for (std::string_view part : splitComma(q.Answer)) {
      const size_t slash = part.find('/');
      const bool finite = finiteOrNoNumber(part.substr(0, slash)) &&
                          (slash == std::string_view::npos || finiteOrNoNumber(part.substr(slash + 1)));
      if (!finite) throw std::runtime_error(who + " grid-in answer \"" + q.Answer + "\" is no finite number");
    }
  }

  checkScore(who, "score", q.Score);
  checkScore(who, "multiselection_calc_stp", q.Multiselection_calc_stp);
  for (float v : q.Sub_score) checkScore(who, "sub_score", v);
  for (float v : q.Multianswer_score) checkScore(who, "multianswer_score", v);
  for (float v : q.Check_cells_score) checkScore(who, "check_cells_score", v);
  for (const auto& row : q.Sub_check_cells_score)
    for (float v : row) checkScore(who, "sub_check_cells_score", v);

  checkCount(who, "check_cells_count", q.Check_cells_count);
  checkCount(who, "options_count", q.Options_count);
  checkCount(who, "check_cells_fill_w", q.Check_cells_fill_w);
  checkCount(who, "check_cells_fill_h", q.Check_cells_fill_h);

  // Must run before the division below, which is exact only for whole groups of five.
  checkBoxes(who, "check_cells_axis", q.Check_cells_axis);
  const int64_t cells = static_cast<int64_t>(q.Check_cells_axis.size() / 5);
  // A count of 0 leaves the list's length unquestioned. A count of 4 needs exactly 20 values in
  // check_cells_axis.
  if (q.Check_cells_count > 0 && q.Check_cells_count != cells)
    throw std::runtime_error(who + " check_cells_count " + std::to_string(q.Check_cells_count) +
                             " but check_cells_axis holds " + std::to_string(cells) + " cells");
  for (const auto& row : q.Sub_check_cells_axis) checkBoxes(who, "sub_check_cells_axis", row);
  checkBoxes(who, "answer_axis", q.Answer_axis);
  for (const auto& boxes : q.Ai_answer_axis) checkBoxes(who, "ai_answer_axis", boxes);
  // Seven values are one box of five followed by a fill width and a fill height, which are tested
  // as counts. A list of any other length isn't tested here.
  if (q.Extra_tag.size() == 7) {
    checkBoxes(who, "extra_tag", std::vector<int64_t>(q.Extra_tag.begin(), q.Extra_tag.begin() + 5));
    checkCount(who, "extra_tag fill width", q.Extra_tag[5]);
    checkCount(who, "extra_tag fill height", q.Extra_tag[6]);
  }
}

}  // namespace

// Reads an optional sign and decimal digits, nothing else. "+7" gives 7, while "", "-", " 7" and
// "7.0" give 0, so a caller can't tell unreadable text from a real zero.
int64_t parseIntOrZero(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  // Parse the digits with the sign so that the smallest integer still reads.
  std::string text = (neg ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too large for 64 bits gives 0 too, not the nearest limit.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return 0;
  return v;
}

// Splits the text into characters, each kept as its own string of bytes, so a multi-byte character
// is one element.
std::vector<std::string> utf8Chars(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    decodeUtf8(s, i);
    // Moves on by at least one byte even if the decoder didn't, otherwise the loop would never
    // end.
    if (i <= start) i = start + 1;
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> splitFillAnswer(std::string_view answer) {
  // The second of two adjacent commas is a literal comma; it cannot pair with a comma after it.
  std::vector<std::string> items(1);
  // True only directly after a comma that opened a new item. "a,,b" gives "a" and ",b": the first
  // comma opens an item, the second is added to it. "a,,,b" gives "a", "," and "b", because the
  // literal comma cleared the flag and the third separates again.
  bool prevSeparator = false;
  for (char c : answer) {
    if (c == ',') {
      if (prevSeparator) {
        items.back() += ',';
        prevSeparator = false;
      } else {
        items.emplace_back();
        prevSeparator = true;
      }
      continue;
    }
    items.back() += c;
    prevSeparator = false;
  }
  return items;
}

// Mode 0 gives a list of accepted values, each cut to the grid's precision and followed by its
// rounded-up form where that differs: "2/3" gives 0.666 and 0.667. Every other mode gives the
// lower and upper end of a range. An unreadable answer has -1 in front, which no accepted value
// can equal.
std::vector<double> parseSatAnswer(std::string_view answer, int64_t satMathMode) {
  std::vector<double> out;
  // Marks the list by overwriting its first value, or by adding one if nothing was read yet. In
  // mode 0, values read before the bad part stay behind the -1.
  auto invalid = [&out]() {
    if (out.empty())
      out.push_back(-1);
    else
      out[0] = -1;
    return out;
  };
  std::vector<std::string_view> parts = splitComma(answer);
  if (satMathMode == 0) {
    for (std::string_view part : parts) {
      double v = 0;
      if (!satValue(part, v)) return invalid();
      out.push_back(satCut(v));
      if (satRoundsUp(v)) out.push_back(satCutUp(v));
    }
    return out;
  }
  // A range needs exactly two parts.
  if (parts.size() != 2) return {-1};
  double lo = 0, hi = 0;
  if (!satValue(parts[0], lo)) return invalid();
  // The lower end is cut and the upper end rounded, so "1/3,2/3" becomes 0.333 to 0.667. If the
  // upper part can't be read, the lower value stored here is the one overwritten, leaving a lone
  // -1.
  out.push_back(satCut(lo));
  if (!satValue(parts[1], hi)) return invalid();
  out.push_back(satRoundsUp(hi) ? satCutUp(hi) : satCut(hi));
  return out;
}

// Fills the student-number part of the layout and throws if the bubble list is too short or
// broken.
void readStNoJson(const SectionInfo& section, HwAxisInfo& layout) {
  // A negative count would leave every record without a student number.
  const std::string who = "section " + std::to_string(section.Section) + ":";
  checkCount(who, "student_number_count", section.Student_number_count);
  layout.StNoType = section.Student_number_mode;
  layout.stLength = section.Student_number_count;
  // Mode 1 records just the mode and the length; fill sizes and bubble boxes are neither read nor
  // tested.
  if (section.Student_number_mode == 1) return;
  checkCount(who, "student_number_fill_w", section.Student_number_fill_w);
  checkCount(who, "student_number_fill_h", section.Student_number_fill_h);
  layout.stNoEffectWidth = section.Student_number_fill_w;
  layout.stNoEffectHeight = section.Student_number_fill_h;
  const int64_t count = section.Student_number_count;
  if (count <= 0) return;
  const std::vector<int64_t>& axis = section.Student_number_axis;
  // Each digit position has ten boxes of five values, 50 in all. Dividing the list's length avoids
  // overflow in count * 50: for 3 positions, 149 values give 149 / 50 = 2 and are refused. The
  // cast is sound because count is positive here.
  if (static_cast<uint64_t>(count) > axis.size() / 50) {
    throw std::runtime_error("student_number_axis holds " + std::to_string(axis.size()) + " values, " +
                             std::to_string(count) + " digit positions need " +
                             (count > INT64_MAX / 50 ? std::string("more") : std::to_string(count * 50)));
  }
  // Relies on the length test above, or the end iterator would pass the end of the list. Values
  // beyond the needed ones are ignored.
  checkBoxes(who, "student_number_axis", std::vector<int64_t>(axis.begin(), axis.begin() + 50 * count));
  layout.stNo.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    std::vector<int64_t> boxes;
    boxes.reserve(40);
    // Digit j of position i starts at 5 * (10 * i + j), so position 2, digit 3 starts at 115. The
    // page in axis[g] is dropped, which leaves four corner values per bubble and 40 per position.
    for (int64_t j = 0; j < 10; ++j) {
      size_t g = static_cast<size_t>(5 * (10 * i + j));
      boxes.push_back(axis[g + 1]);
      boxes.push_back(axis[g + 2]);
      boxes.push_back(lastPixel(axis[g + 1], axis[g + 3]));
      boxes.push_back(lastPixel(axis[g + 2], axis[g + 4]));
    }
    layout.stNo.push_back(std::move(boxes));
  }
}

// Turns each question record of a section into its judging form and stores it under the question's
// number. Areas come from the picture sections the caller chose, and a question without a match
// just has none.
void readSubJson(const SectionInfo& section, const std::vector<const SectionPicInfo*>& picSections,
                 HwAxisInfo& layout) {
  for (const QuestionInfo& q : section.Questions) {
    const std::string who = "section " + std::to_string(section.Section) + ": question " + q.Number;
    // Two questions of one number would keep only one of them.
    if (layout.SubAxisDB.count(q.Number) != 0) throw std::runtime_error(who + " is numbered twice");
    // Runs before anything is converted, as the code below takes known judge types and whole boxes
    // for granted.
    checkQuestionValues(section.Section, q);
    subAxisInfo sub;
    // There is no stop at the first match: several areas with this question's number are all kept,
    // in file order.
    for (const SectionPicInfo* ps : picSections) {
      for (const QuestionPicInfo& area : ps->Questions) {
        if (area.Number != q.Number) continue;
        if (area.W < 1 || area.H < 1)
          throw std::runtime_error(who + " area on page " + area.Page + " measures " + std::to_string(area.W) + " x " +
                                   std::to_string(area.H) + " pixels");
        // The page is text in this file, and one that can't be read becomes page 0.
        sub.subRange.push_back(parseIntOrZero(area.Page));
        sub.subRange.push_back(area.X);
        sub.subRange.push_back(area.Y);
        sub.subRange.push_back(lastPixel(area.X, area.W));
        sub.subRange.push_back(lastPixel(area.Y, area.H));
      }
    }
    // Counts areas, not distinct pages: two areas on one page give 2.
    sub.subPageNum = static_cast<int64_t>(sub.subRange.size() / 5);

    sub.subType = q.Question_type;
    sub.subGridNum = q.Check_cells_count;
    // Check cells are stored as inclusive corners from here on.
    sub.subGridAxis = cornerGroups(q.Check_cells_axis);
    sub.subGridEffectWidth = q.Check_cells_fill_w;
    sub.subGridEffectHeight = q.Check_cells_fill_h;
    sub.subGridScore.assign(q.Check_cells_score.begin(), q.Check_cells_score.end());
    sub.SubCorrectType = q.Judge_type;
    // Copied as page, start and size, unlike the check cells. layoutOutsidePage works out the
    // corners of these boxes itself.
    sub.subAnswerAxis.assign(q.Answer_axis.begin(), q.Answer_axis.end());
    sub.subScore = q.Score;
    sub.subSubScore.assign(q.Sub_score.begin(), q.Sub_score.end());
    sub.multiselection_calc_mode = q.Multiselection_calc_mode;
    sub.multiselection_calc_stp = q.Multiselection_calc_stp;
    sub.satMathMode = q.SatMathMode;
    for (const auto& cells : q.Sub_check_cells_axis) sub.subCheckCellsAxis.push_back(cornerGroups(cells));
    for (const auto& scores : q.Sub_check_cells_score)
      sub.subCheckCellsScore.emplace_back(scores.begin(), scores.end());
    sub.scoreVersion.assign(q.Score_version.begin(), q.Score_version.end());
    sub.ExtraTag.assign(q.Extra_tag.begin(), q.Extra_tag.end());

    const JudgeTraits& traits = judgeTraits(q.Judge_type);
    // The answer text is stored in a different field for each kind of key. The order matters: a
    // fill-in or grid-in key is taken before the scoring mode is looked at.
    if (traits.key == AnswerKey::FillIn) {
      sub.subInfo = splitFillAnswer(q.Answer);
    } else if (traits.key == AnswerKey::GridIn) {
      sub.subSatAnswer = parseSatAnswer(q.Answer, q.SatMathMode);
    } else if ((traits.mode == JudgeMode::Scoring && q.Multiselection_calc_mode == kCalcAnswerSets) ||
               traits.key == AnswerKey::Sets) {
      // Multi-answer questions score through the same accepted sets; without them every
      // such question would always score 0.
      std::vector<std::string_view> sets = splitComma(q.Answer);
      // Scores pair with sets by position, so a shorter score list would be read past its end
      // below. Surplus scores are ignored.
      if (q.Multianswer_score.size() < sets.size()) {
        throw std::runtime_error("question " + q.Number + ": multianswer_score holds " +
                                 std::to_string(q.Multianswer_score.size()) + " scores for " +
                                 std::to_string(sets.size()) + " answer sets");
      }
      for (size_t k = 0; k < sets.size(); ++k) {
        // Each character of a set is one cell number: "13,24" gives {1, 3} and {2, 4}. A character
        // that is no digit becomes 0 and keeps its place.
        std::vector<int64_t> cells;
        for (const std::string& ch : utf8Chars(sets[k]))
          cells.push_back(ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9' ? ch[0] - '0' : 0);
        sub.multiAnswer.push_back(std::move(cells));
        sub.multianswerScore.push_back(q.Multianswer_score[k]);
      }
    } else {
      // Parts keep their positions, with 0 for an empty or unreadable one: "2,,5" gives 2, 0, 5.
      for (std::string_view part : splitComma(q.Answer)) sub.subAnswer.push_back(parseIntOrZero(part));
    }

    // This replaces whatever the answer branch above put into subInfo, so it has to come after it.
    if (traits.cellChars) {
      sub.subInfo = utf8Chars(q.Char_cn);
    } else if (traits.key == AnswerKey::Written) {
      for (const auto& answers : q.Ai_answer) sub.AIAnswer.emplace_back(answers.begin(), answers.end());
      for (const auto& boxes : q.Ai_answer_axis) sub.AIAnswer_axis.emplace_back(boxes.begin(), boxes.end());
      sub.AIAnswerMatch = q.Ai_answer_match;
    }
    // Stored as the last step, so a question that throws halfway never enters the map.
    layout.SubAxisDB[q.Number] = std::move(sub);
  }
}

namespace {

// Decoding errors are printed and reported as false, not thrown, because the callers run this
// outside the try block of buildLayouts.
bool decodeLayout(std::string_view text, ModelAxisInfo& model) {
  if (std::string err = fromJson(text, model); !err.empty()) {
    Println(err);
    return false;
  }
  return true;
}

// Parses to a JSON tree first and fills the records from it, since picSectionsNumbered needs the
// tree to see which keys are present. numbered is set only on success.
bool decodePics(std::string_view text, ModelPicInfo& pics, bool& numbered) {
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    Println(std::string("json: ") + e.what());
    return false;
  }
  if (std::string err = fromJsonValue(root, pics); !err.empty()) {
    Println(err);
    return false;
  }
  numbered = picSectionsNumbered(root);
  return true;
}

// Every place a question is judged must lie on a page the paper has: a cell on a page that is
// never scanned would be judged as empty on every sheet and give records that look normal.
void checkLayoutPages(int64_t section, const HwAxisInfo& layout) {
  // Pages count from 0, so a paper of 3 pages allows 0, 1 and 2.
  const int64_t pages = layout.pageNum;
  // Reads just the first value of each group, so it works for corner boxes and sized boxes alike.
  // In a list of seven the last two values form no whole group and aren't mistaken for a page.
  auto check = [&](const std::string& what, const std::vector<int64_t>& groups) {
    for (size_t g = 0; g + 5 <= groups.size(); g += 5)
      if (groups[g] < 0 || groups[g] >= pages)
        throw std::runtime_error("section " + std::to_string(section) + ": " + what + " lies on page " +
                                 std::to_string(groups[g]) + ", the paper has " + std::to_string(pages) + " pages");
  };
  for (const auto& [number, sub] : layout.SubAxisDB) {
    check("question " + number + " check cell", sub.subGridAxis);
    check("question " + number + " area", sub.subRange);
    for (const auto& cells : sub.subCheckCellsAxis) check("question " + number + " sub-question cell", cells);
    check("question " + number + " answer box", sub.subAnswerAxis);
    for (const auto& boxes : sub.AIAnswer_axis) check("question " + number + " answer box", boxes);
    if (sub.ExtraTag.size() == 7) check("question " + number + " auxiliary mark", sub.ExtraTag);
  }
  if (!layout.absenceAxis.empty()) check("absence box", layout.absenceAxis);
}

// A section number outside the range is skipped with a message, but a broken value in any other
// section refuses the whole template.
ReadAxisResult buildLayouts(const ModelAxisInfo& model, const ModelPicInfo& pics, bool numbered) {
  ReadAxisResult result;
  try {
    // Built apart from the result and handed over only after every section has passed, so no
    // half-filled table gets out.
    HwAxisTable table;
    for (const SectionInfo& sec : model.Sections) {
      // The section is one digit of the paper key; any other number would make a key that
      // no paper code can carry and that could clash with another paper's.
      if (sec.Section < 0 || sec.Section > 9) {
        Println("试卷分区号不在0到9之间, 已跳过:", sec.Section);
        continue;
      }
      const std::string who = "section " + std::to_string(sec.Section) + ":";
      checkCount(who, "page_count", sec.Page_count);
      HwAxisInfo layout;
      layout.pageNum = sec.Page_count;
      layout.pageRotate.assign(sec.Page_rotate.begin(), sec.Page_rotate.end());
      layout.pageRange.assign(sec.Page_range.begin(), sec.Page_range.end());
      // A list of any other length leaves absenceAxis empty, and the later tests then pass over
      // it.
      if (sec.Absence_axis.size() == 7) {
        const auto& a = sec.Absence_axis;
        checkBoxes(who, "absence_axis", std::vector<int64_t>(a.begin(), a.begin() + 5));
        checkCount(who, "absence_axis fill width", a[5]);
        checkCount(who, "absence_axis fill height", a[6]);
        // The box becomes inclusive corners, and the two fill sizes follow unchanged.
        layout.absenceAxis = {a[0], a[1], a[2], lastPixel(a[1], a[3]), lastPixel(a[2], a[4]), a[5], a[6]};
      }
      if (sec.Section == 0)
        layout.Fullmk_print_start.assign(model.Fullmk_print_start.begin(), model.Fullmk_print_start.end());
      readStNoJson(sec, layout);
      layout.pictureDpi = model.Picture_dpi;

      // Areas of a numbered picture-area file come from the section of the same number, so
      // two sections that both number their questions from 1 keep their own areas.
      std::vector<const SectionPicInfo*> picSections;
      // The pointers refer into pics, which outlives this loop. Without section numbers, every
      // section's areas are offered and the question number alone decides.
      for (const SectionPicInfo& ps : pics.Sections)
        if (!numbered || ps.Section == sec.Section) picSections.push_back(&ps);
      // Only a message: the section is still built, with questions that have no areas.
      if (numbered && picSections.empty()) Println("答题区域文件中没有该分区:", sec.Section);
      readSubJson(sec, picSections, layout);
      checkLayoutPages(sec.Section, layout);

      // Section 2 of uuid "abc" is stored as "abc2". If a section number is repeated, the later
      // section replaces the earlier one.
      table[model.Uuid + std::to_string(sec.Section)] = std::move(layout);
    }
    result.table = std::move(table);
    result.status = 0;
  } catch (const std::exception& e) {
    Println("ReadAxis模块处理有异常, 异常信息:", e.what());
    result.table.clear();
    result.status = -1;
  }
  return result;
}

}  // namespace

// Returns an empty text if the boxes of this page fit its pixel size, otherwise a description of
// the first one found that doesn't. Boxes on other pages are passed over, so a caller has to ask
// once per page.
std::string layoutOutsidePage(const HwAxisInfo& layout, int64_t page, int64_t width, int64_t height) {
  std::string why;
  auto inside = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    // The end corners are inclusive, hence the strict comparison: on a width of 1000 the last
    // valid x is 999.
    return x1 >= 0 && y1 >= 0 && x2 < width && y2 < height;
  };
  auto note = [&](const std::string& what, const int64_t* box, size_t n) {
    // Keeps the first finding; the walk goes on, but later ones are dropped.
    if (!why.empty()) return;
    why = what + " " + sprintln(std::vector<int64_t>(box, box + n)) + " reaches outside page " + std::to_string(page) +
          " of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  };
  // Corner boxes [page, x1, y1, x2, y2].
  auto corners = [&](const std::string& what, const std::vector<int64_t>& groups) {
    for (size_t g = 0; g + 5 <= groups.size(); g += 5)
      if (groups[g] == page && !inside(groups[g + 1], groups[g + 2], groups[g + 3], groups[g + 4]))
        note(what, &groups[g], 5);
  };
  // Boxes [page, x, y, w, h] as the file gives them.
  auto sized = [&](const std::string& what, const std::vector<int64_t>& groups) {
    // Corners are worked out just for the test, so the message shows the box with its width and
    // height.
    for (size_t g = 0; g + 5 <= groups.size(); g += 5)
      if (groups[g] == page && !inside(groups[g + 1], groups[g + 2], lastPixel(groups[g + 1], groups[g + 3]),
                                       lastPixel(groups[g + 2], groups[g + 4])))
        note(what, &groups[g], 5);
  };
  for (const auto& [number, sub] : layout.SubAxisDB) {
    corners("question " + number + " check cell", sub.subGridAxis);
    corners("question " + number + " area", sub.subRange);
    for (const auto& cells : sub.subCheckCellsAxis) corners("question " + number + " sub-question cell", cells);
    sized("question " + number + " answer box", sub.subAnswerAxis);
    for (const auto& boxes : sub.AIAnswer_axis) sized("question " + number + " answer box", boxes);
    if (sub.ExtraTag.size() == 7) sized("question " + number + " auxiliary mark", sub.ExtraTag);
  }
  // Seven values hold one group of five, so the fill sizes at the end aren't taken for a box.
  if (layout.absenceAxis.size() == 7) corners("absence box", layout.absenceAxis);
  // The student-number bubbles are read on page 0.
  if (page == 0)
    for (const auto& column : layout.stNo)
      for (size_t b = 0; b + 4 <= column.size(); b += 4)
        if (!inside(column[b], column[b + 1], column[b + 2], column[b + 3]))
          note("student-number bubble", &column[b], 4);
  return why;
}

// Works on texts already in memory. If either can't be decoded, the result is a default one and
// buildLayouts never runs.
ReadAxisResult ReadAxisText(std::string_view layoutText, std::string_view picText) {
  ModelAxisInfo model;
  ModelPicInfo pics;
  bool numbered = false;
  if (!decodeLayout(layoutText, model) || !decodePics(picText, pics, numbered)) return {};
  return buildLayouts(model, pics, numbered);
}

// The layout is read and decoded before the picture-area file is opened, so a bad layout stops the
// work there and just its own error is printed.
ReadAxisResult ReadAxis(const std::string& layoutPath, const std::string& picPath) {
  std::string layoutText, picText;
  ModelAxisInfo model;
  if (!readWhole(layoutPath, layoutText) || !decodeLayout(layoutText, model)) return {};
  ModelPicInfo pics;
  bool numbered = false;
  if (!readWhole(picPath, picText) || !decodePics(picText, pics, numbered)) return {};
  return buildLayouts(model, pics, numbered);
}

}  // namespace pw
