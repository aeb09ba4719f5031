/*
 * Judges handwritten fill-in answers, one character box at a time, and writes cell details, score,
 * marks and confidence. m2m3TianKongAIHanziJudgeCase first looks for a teacher's tick in the score
 * cells and turns to the handwriting when none is red enough; m1TianKongAIHanziJudgeCase shares
 * the score among the blanks and judges each on its own. Both cut the boxes into pictures numbered
 * like the characters, choose a check by charKind, and fail an empty or blotted box without it. A
 * NetWatch handed down the calls gathers missing networks and blots, which decide logging and
 * confidence at the end.
 */
#include "fillin_judges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "hanzi_table.h"
#include "judge_context.h"
#include "json.h"
#include "log.h"
#include "nn_layers.h"
#include "save_fig.h"

namespace pw {

namespace {

// A score cell counts as ticked by the teacher from this many red pixels on.
constexpr int64_t kTickedRed = 10;
// A box with at most this many ink pixels is empty; a mask with fewer red pixels than the
// export floor is clean enough to be a sample.
constexpr int64_t kEmptyBoxInk = 5;
constexpr int64_t kExportRedBelow = 5;

// Counts at most w * h bytes and never past the buffer, so a box without a size has no ink and
// reads as empty.
int64_t countAbove0(const HanziBytes& pic, int64_t w, int64_t h) {
  const int64_t n = w > 0 && h > 0 ? std::min<int64_t>(w * h, static_cast<int64_t>(pic.size())) : 0;
  return std::count_if(pic.begin(), pic.begin() + n, [](uint8_t v) { return v > 0; });
}

// The sheet's maps as the segmentation reads them.
struct SegmentInputs {
  std::map<int, float> width;
  std::map<int, std::array<int64_t, 2>> modelStart;
};

SegmentInputs segmentInputs(const QuestionInputs& q) {
  SegmentInputs s;
  for (const auto& [p, size] : q.pages.corrected.Range200DPI) s.width[p] = size.W;
  for (const auto& [p, entries] : q.model.model_startPoint) {
    auto first = entries.find(0);
    if (first != entries.end()) s.modelStart[p] = {first->second[0], first->second[1]};
  }
  return s;
}

HanziCut segmentBoxes(const QuestionInputs& q, const FillInSeams& seams, const std::vector<int64_t>& boxes) {
  const auto& c = q.pages.corrected;
  const SegmentInputs s = segmentInputs(q);
  const HanziPages pages{c.GrayMatrix200DPI, c.RedMatrix200DPI, s.width,          c.Start,
                         s.modelStart,       c.ops.pageOpsMode, c.ops.pageOpsPara};
  return seams.segment(q.number, pages, boxes);
}

// The recognisers with a note of every call that found its network not loaded.
RecogniserTable watched(const RecogniserTable& rec, NetWatch* watch) {
  if (!watch) return rec;
  auto wrap = [watch](const RecogniserFn& fn) -> RecogniserFn {
    // fn is captured by value, so the wrapped table does not depend on rec; watch is a bare
    // pointer and must outlive the table. An empty recogniser and an empty result are noted alike.
    return [fn, watch](const NetworkStore& p, const CharPixels& pic, int64_t w, int64_t h) {
      std::vector<double> out = fn ? fn(p, pic, w, h) : std::vector<double>{};
      if (out.empty()) watch->missing = true;
      return out;
    };
  };
  return RecogniserTable{wrap(rec.digit), wrap(rec.letter), wrap(rec.hanzi)};
}

// A run keeps the record of a network whose load failed, so the record alone does not say that
// the network can be asked: a load sets the shapes before it reads the files, and shapes
// without all their tensors are a load that failed.
bool failedLoad(const SquareRecNet& net) { return !net.PicData_range.empty() && !networkComplete(net); }

// Signs and Chinese characters share one network. A kind that needs no network counts as loaded,
// so it raises no note.
bool netLoaded(int kind, const SystemParaInfo& para) {
  switch (kind) {
    case KindDigit:
      return para.DigitalNNPara != nullptr && !failedLoad(*para.DigitalNNPara);
    case KindLetter:
      return para.CharacterNNPara != nullptr && !failedLoad(*para.CharacterNNPara);
    case KindSign:
    case KindHanzi:
      return para.HanziNNPara != nullptr && !failedLoad(*para.HanziNNPara);
    default:
      return true;
  }
}

// Notes a network that the characters of an answer need and that is not loaded, whether or not
// a box is ever checked (an empty box fails without its check).
void noteNeeds(const std::vector<std::string>& chars, const SystemParaInfo& para, NetWatch& watch) {
  for (const std::string& c : chars)
    if (!netLoaded(charKind(c, para), para)) watch.missing = true;
}

bool runCheck(int kind, const std::string& question, const std::string& c, CharPixels& pic, int64_t w, int64_t h,
              const SystemParaInfo& para, const SystemConstantInfo& constant, const RecogniserTable& rec,
              NetWatch* watch) {
  // The note does not stop the check: it still runs, and its result decides the box.
  if (watch && !netLoaded(kind, para)) watch->missing = true;
  const std::vector<int64_t> size{w, h};
  switch (kind) {
    case KindSign:
      return signJudge(c, pic, size, para, constant, rec);
    case KindDigit:
      return digitalJudge(question, c, pic, size, para, constant, rec);
    case KindLetter:
      return characterJudge(question, c, pic, size, para, constant, rec);
    case KindHanzi:
      return hanziJudge(question, c, pic, size, para, constant, rec);
    default:
      return false;
  }
}

// A box whose ink is no written character (a blot, a box painted over, noise) fails without a
// check, and is noted so that the question's confidence drops and review finds it.
bool blotted(int kind, const std::string& question, const std::string& c, const CharPixels& pic, int64_t w, int64_t h,
             NetWatch* watch) {
  const CharNet net = kind == KindDigit ? CharNet::kDigit : kind == KindLetter ? CharNet::kLetter : CharNet::kHanzi;
  const std::string why = notOneCharacter(net, pic, w, h);
  if (why.empty()) return false;
  Println(question, c, "no character in the box:", why);
  if (watch) watch->blot = true;
  return true;
}

// One comparison line on standard output (not the log): values joined by blanks.
void verdictLine(const std::string& question, const std::string& ch, const char* text, int code) {
  const std::string line = question + " " + ch + " " + text + " " + std::to_string(code) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Entry i of the question's verdict list, or nullptr.
const std::string* verdictEntry(const correctAnswerInfo& info, const std::string& question, size_t i) {
  auto it = info.SubCorrectAnswer.find(question);
  if (it == info.SubCorrectAnswer.end() || i >= it->second.size()) return nullptr;
  return &it->second[i];
}

// Score cells: GridDetail entries and the red count of each cell.
std::vector<int64_t> scoreCells(const QuestionInputs& q, const std::map<int, PageShift>& shifts,
                                SubjectResultInfo& result) {
  const auto& c = q.pages.corrected;
  const auto& axis = q.sub.subGridAxis;
  const size_t cells = axis.size() / 5;
  // One count per cell, in the order of GridDetail and subGridScore; a cell whose page has no
  // usable red picture keeps 0.
  std::vector<int64_t> reds(cells, 0);
  result.GridDetail = List<JudgeGridInfo>::made();
  for (size_t i = 0; i < cells; ++i) {
    const int page = pageKey(axis[5 * i]);
    auto sh = shifts.find(page);
    const PageShift s = sh == shifts.end() ? PageShift{} : sh->second;
    const int64_t X1 = axis[5 * i + 1] - s.dx, Y1 = axis[5 * i + 2] - s.dy;
    const int64_t X2 = axis[5 * i + 3] - s.dx, Y2 = axis[5 * i + 4] - s.dy;
    auto red = c.RedMatrix.find(page);
    const float Wf = c.Range.count(page) ? c.Range.at(page).W + 0.5f : 0.0f;
    if (red != c.RedMatrix.end() && std::isfinite(Wf) && Wf >= 1.0f && Wf < 1.0e9f) {
      const auto W = static_cast<int64_t>(Wf);
      const int64_t rows = W > 0 ? static_cast<int64_t>(red->second.size()) / W : 0;
      // The cell is clipped to the page, so a shifted cell reaching past an edge counts just
      // pixels inside.
      for (int64_t y = std::max<int64_t>(Y1, 0); y < std::min(Y2, rows); ++y)
        for (int64_t x = std::max<int64_t>(X1, 0); x < std::min(X2, W); ++x)
          if (red->second[static_cast<size_t>(y * W + x)] > 0) ++reds[i];
    }
    JudgeGridInfo g;
    const auto r = judgedRectangle(c.ops, page, X1, Y1, X2, Y2);
    g.GridRange = List<int64_t>(std::vector<int64_t>(r.begin(), r.end()));
    // A cell without a score scores 0.
    g.Score = i < q.sub.subGridScore.size() ? q.sub.subGridScore[i] : 0.0f;
    result.GridDetail.push_back(g);
  }
  return reds;
}

// A mark at the centre of the layout rectangle x1..x2 by y1..y2 of a page.
MarkInfo markAtCentre(const QuestionInputs& q, const std::map<int, PageShift>& shifts, int64_t type, int64_t page,
                      int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  const int p = pageKey(page);
  auto sh = shifts.find(p);
  const PageShift s = sh == shifts.end() ? PageShift{} : sh->second;
  const auto r = judgedRectangle(q.pages.corrected.ops, p, x1 - s.dx, y1 - s.dy, x2 - s.dx, y2 - s.dy);
  MarkInfo m;
  m.RedMarkType = type;
  m.PageName = r[0];
  // r holds the left and top edge and then width and height: from 40 with width 31 the centre is
  // 40 + 30 / 2 = 55.
  m.XYPosition = List<int64_t>(std::vector<int64_t>{r[1] + (r[3] - 1) / 2, r[2] + (r[4] - 1) / 2});
  return m;
}

}  // namespace

const FillInSeams& defaultFillInSeams() {
  static const FillInSeams seams{findHanzi, networkRecognisers()};
  return seams;
}

// Tests run from the narrowest to the widest: sign, digit, letter, then the table, which is
// searched by value. A character found nowhere gives KindNone, which the judges skip instead of
// failing the answer.
int charKind(const std::string& c, const SystemParaInfo& para) {
  if (c == "-" || c == "+") return KindSign;
  if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') return KindDigit;
  if (c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'))) return KindLetter;
  static const CharTable builtIn = loadHanziTable();
  // With a network record its own table decides what can be recognised; the built-in table, loaded
  // once, stands in when there is none.
  const CharTable& table = para.HanziNNPara ? para.HanziNNPara->NumChaTB : builtIn;
  if (!c.empty() && std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.second == c; }))
    return KindHanzi;
  return KindNone;
}

// Splits by the length the lead byte announces. Malformed or cut-off sequences come out as single
// bytes, so no byte is lost and joining the parts gives the text again. "3中" gives two parts, of 1
// and 3 bytes.
std::vector<std::string> utf8Chars(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // Must come before the loop below, which reads up to len - 1 bytes ahead.
    if (i + len > text.size()) len = 1;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) len = 1;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

correctAnswerInfo readCorrectAnswerInfo(const std::string& text) {
  correctAnswerInfo info;
  if (text.empty()) return info;
  // A text that does not parse gives an empty record, not a half-filled one; without entries
  // accurateMatch writes no comparison lines.
  if (!fromJson(text, info).empty()) return correctAnswerInfo{};
  return info;
}

std::string sampleFolder(const std::string& prefix, const std::string& c) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = prefix;
  for (const std::string& ch : utf8Chars(c)) {
    const auto b = static_cast<unsigned char>(ch[0]);
    // A part longer than one byte is a whole character and is kept; a single byte that is no ASCII
    // letter or digit becomes %XX, so "+" gives "%2B/".
    if (ch.size() > 1 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      out += ch;
      continue;
    }
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out + "/";
}

MatchResult accurateMatch(const std::string& answerText, const std::string& question, HanziCut& cut,
                          const std::string& answer, const SystemParaInfo& para, const SystemConstantInfo& constant,
                          const SheetContext& context, const RecogniserTable& rec, NetWatch* watch) {
  const correctAnswerInfo info = readCorrectAnswerInfo(answerText);
  const std::vector<std::string> chars = utf8Chars(answer);
  const size_t n = std::min(chars.size(), cut.pictures.size());
  const RecogniserTable checked = watched(rec, watch);
  // Counts the boxes that hold ink for a character of a known kind. It decides the final result,
  // so an answer whose characters are all skipped does not match.
  int64_t compared = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = chars[i];
    const auto key = static_cast<int64_t>(i);
    auto pic = cut.pictures.find(key);
    auto size = cut.sizes.find(key);
    const int64_t w = size == cut.sizes.end() ? 0 : size->second[0];
    const int64_t h = size == cut.sizes.end() ? 0 : size->second[1];
    const int kind = charKind(c, para);
    // There is no check for this character, so its box neither passes nor fails. The box is saved
    // as a sample when export is on and its mask is nearly free of red.
    if (kind == KindNone) {
      auto mask = cut.masks.find(key);
      if (constant.AIRawPicExtractMode == 1 && pic != cut.pictures.end() && mask != cut.masks.end() &&
          countAbove0(mask->second, w, h) < kExportRedBelow)
        saveExtractFig(context, sampleFolder(constant.AIRawPicExtractSavePath, c), pic->second, {w, h});
      continue;
    }
    bool pass = false;
    if (pic != cut.pictures.end() && countAbove0(pic->second, w, h) > kEmptyBoxInk) {
      ++compared;
      pass = !blotted(kind, question, c, pic->second, w, h, watch) &&
             runCheck(kind, question, c, pic->second, w, h, para, constant, checked, watch);
    }
    if (pass) {
      // The verdict list holds two entries per character: 2 * i the text to print, 2 * i + 1 the
      // verdict. A line is written when that verdict disagrees with the recognition: code 2 for
      // marked wrong but passed, code 1 for marked right but failed.
      const std::string* v = verdictEntry(info, question, 2 * i + 1);
      const std::string* e = verdictEntry(info, question, 2 * i);
      if (v && *v == "错") verdictLine(question, e ? *e : std::string(), "识别有错误，错判对", 2);
      continue;
    }
    Println(question, c, "手写答案有错误");
    const std::string* v = verdictEntry(info, question, 2 * i + 1);
    const std::string* e = verdictEntry(info, question, 2 * i);
    if (v && *v == "对") verdictLine(question, e ? *e : std::string(), "识别有错误，对判错", 1);
    // The first failing box ends the comparison; its number tells the caller where to put the
    // mark.
    return MatchResult{false, key};
  }
  return MatchResult{compared > 0, -1};
}

MatchResult vagueMatch(const std::string& answerText, const std::string& question, HanziCut& cut,
                       const std::string& answer, const SystemParaInfo& para, const SystemConstantInfo& constant,
                       const SheetContext& context, const RecogniserTable& rec, NetWatch* watch) {
  const auto a = static_cast<int64_t>(utf8Chars(answer).size());
  const auto total = static_cast<int64_t>(cut.pictures.size());
  MatchResult last{false, -1};
  // Tries the answer at each run of neighbouring boxes: 5 pictures and 3 characters give starts 0,
  // 1 and 2. With fewer pictures than characters the loop does not run and the result is no match
  // at -1.
  for (int64_t t = 0; t < total - a + 1; ++t) {
    HanziCut window;
    for (int64_t k = 0; k < a; ++k) {
      // The boxes are renumbered from 0 because accurateMatch pairs box i with character i.
      // Pictures and masks are moved, not copied, so they have to go back before the next start,
      // which can share boxes with this one; sizes are copied and need no return.
      window.pictures[k] = std::move(cut.pictures[t + k]);
      window.masks[k] = std::move(cut.masks[t + k]);
      window.sizes[k] = cut.sizes[t + k];
    }
    const MatchResult r = accurateMatch(answerText, question, window, answer, para, constant, context, rec, watch);
    // The checks clean the pictures in place: later attempts see them as this one left them.
    for (int64_t k = 0; k < a; ++k) {
      cut.pictures[t + k] = std::move(window.pictures[k]);
      cut.masks[t + k] = std::move(window.masks[k]);
    }
    if (r.matched) return MatchResult{true, -1};
    // Back to the numbering of the whole cut: start 2 and failing box 1 in the window give box 3.
    last = MatchResult{false, r.position < 0 ? -1 : t + r.position};
  }
  return last;
}

DetectResult handWriteDetect(const QuestionInputs& q, const FillInSeams& seams, NetWatch* watch) {
  // Only whole boxes of five numbers are cut.
  std::vector<int64_t> boxes(
      q.sub.subAnswerAxis.begin(),
      q.sub.subAnswerAxis.begin() + static_cast<std::ptrdiff_t>(q.sub.subAnswerAxis.size() / 5 * 5));
  HanziCut cut = segmentBoxes(q, seams, boxes);
  // The recognisers are wrapped here because runCheck is called directly; accurateMatch wraps them
  // itself.
  const RecogniserTable checked = watched(seams.recognisers, watch);
  const size_t n = std::min(q.sub.subInfo.size(), cut.pictures.size());
  int64_t compared = 0;
  DetectResult out;
  for (size_t i = 0; i < n; ++i) {
    const std::string& c = q.sub.subInfo[i];
    const int kind = charKind(c, q.para);
    if (kind == KindNone) continue;
    ++compared;
    auto& pic = cut.pictures[static_cast<int64_t>(i)];
    const auto size = cut.sizes[static_cast<int64_t>(i)];
    // An empty box fails without a check, as in type 7: the checks' lenient floors could
    // otherwise let it pass.
    const bool pass = countAbove0(pic, size[0], size[1]) > kEmptyBoxInk &&
                      !blotted(kind, q.number, c, pic, size[0], size[1], watch) &&
                      runCheck(kind, q.number, c, pic, size[0], size[1], q.para, q.constant, checked, watch);
    if (!pass) {
      Println(q.number, c, "手写答案有错误");
      // One failing box decides the question: out still has the score it was made with, and later
      // boxes are not looked at.
      return out;
    }
  }
  out.score = compared > 0 ? q.sub.subScore : 0.0f;
  return out;
}

DetectResult handWriteDetectNew(const QuestionInputs& q, const std::vector<int64_t>& boxes,
                                const std::vector<std::string>& answers, float blankScore, const FillInSeams& seams,
                                NetWatch* watch) {
  DetectResult out;
  try {
    // Drops an incomplete last box: 13 numbers keep 10.
    std::vector<int64_t> whole(boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(boxes.size() / 5 * 5));
    HanziCut cut = segmentBoxes(q, seams, whole);
    out.position = -1;
    // AIAnswerMatch 0 compares from the first box and 1 slides the answer along the boxes; another
    // value scores nothing.
    if (q.sub.AIAnswerMatch != 0 && q.sub.AIAnswerMatch != 1) return out;
    // The answers share one cut, and the checks clean its pictures in place, so a later answer
    // sees what an earlier one left. The first match ends the loop; without one, the position of
    // the last answer tried stays.
    for (const std::string& answer : answers) {
      const MatchResult r =
          q.sub.AIAnswerMatch == 0
              ? accurateMatch(q.answer, q.number, cut, answer, q.para, q.constant, q.context, seams.recognisers, watch)
              : vagueMatch(q.answer, q.number, cut, answer, q.para, q.constant, q.context, seams.recognisers, watch);
      out.position = r.position;
      if (r.matched) {
        out.score = blankScore;
        break;
      }
    }
  } catch (const std::exception& e) {
    // An exception stays inside this blank: status -1 makes m1TianKongAIHanziJudgeCase count it as
    // wrong, and the next blank is judged.
    out.status = -1;
    Println("handWriteDetectNew模块处理有异常, 异常信息是:", e.what());
  } catch (...) {
    out.status = -1;
    Println("handWriteDetectNew模块处理有异常, 异常信息是:", "unknown");
  }
  return out;
}

void m2m3TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result, const FillInSeams& seams) {
  const std::map<int, PageShift> shifts = pageShifts(q.model, q.pages.corrected.Start);
  const std::vector<int64_t> reds = scoreCells(q, shifts, result);
  result.RecResult = List<int64_t>::made();
  // The first of several cells with equally many red pixels wins, since the comparison is strict.
  size_t best = 0;
  for (size_t i = 1; i < reds.size(); ++i)
    if (reds[i] > reds[best]) best = i;
  if (!reds.empty() && reds[best] >= kTickedRed) {
    result.RecResult = List<int64_t>{static_cast<int64_t>(best)};
    result.ScoreResult = best < q.sub.subGridScore.size() ? q.sub.subGridScore[best] : 0.0f;
    MarkInfo m;
    // The teacher has already ticked a score, so the mark is MarkNone with an empty position, and
    // the networks are not asked.
    m.RedMarkType = MarkNone;
    m.XYPosition = List<int64_t>::made();
    result.RedMark.push_back(m);
    result.RedMark.markMade();
    return;
  }
  NetWatch watch;
  // Done before the detection, which stops at the first failing box and might not reach a
  // character whose network is missing.
  noteNeeds(q.sub.subInfo, q.para, watch);
  result.ScoreResult = handWriteDetect(q, seams, &watch).score;
  if (watch.missing) Println("题目", q.number, "a recognition network it needs is not loaded");
  // A box that holds no character is for review to see.
  if (watch.blot) result.AIConfidenceLevel = ConfidenceLow;
  // No mark without a question area.
  if (q.sub.subRange.size() >= 5) {
    const auto& a = q.sub.subRange;
    result.RedMark.push_back(
        markAtCentre(q, shifts, result.ScoreResult > 0 ? MarkRight : MarkWrong, a[0], a[1], a[2], a[3], a[4]));
    result.RedMark.markMade();
  }
}

void m1TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result, const FillInSeams& seams) {
  const std::map<int, PageShift> shifts = pageShifts(q.model, q.pages.corrected.Start);
  // Called for the cell details; the red counts are not used here, as this case does not read a
  // teacher's tick.
  scoreCells(q, shifts, result);
  result.RecResult = List<int64_t>::made();
  const size_t blanks = q.sub.AIAnswer.size();
  if (blanks == 0) return;
  // Equal shares: 6 points over 3 blanks give 2 each. The return above keeps the divisor from
  // being 0.
  const float s = q.sub.subScore / static_cast<float>(blanks);
  NetWatch watch;
  for (size_t j = 0; j < blanks; ++j) {
    static const std::vector<int64_t> none;
    // A blank beyond the box lists, or without boxes, does not match.
    const std::vector<int64_t>& boxes = j < q.sub.AIAnswer_axis.size() ? q.sub.AIAnswer_axis[j] : none;
    const int64_t boxCount = static_cast<int64_t>(boxes.size() / 5);
    for (const std::string& answer : q.sub.AIAnswer[j]) noteNeeds(utf8Chars(answer), q.para, watch);
    DetectResult r;
    if (boxCount > 0) r = handWriteDetectNew(q, boxes, q.sub.AIAnswer[j], s, seams, &watch);
    // A blank scores when it has boxes, no exception occurred and an answer matched with a share
    // above 0; a failed blank takes nothing from the others.
    const bool added = boxCount > 0 && r.status == 0 && r.score > 0;
    if (added) result.ScoreResult += r.score;
    if (boxCount > 0) {
      // The mark goes to the failing box when one was reported, else to the first box: with 4
      // boxes, position 2 stays 2 and -1 becomes 0.
      const int64_t at = r.position >= 1 && r.position < boxCount ? r.position : 0;
      const int64_t* b = &boxes[static_cast<size_t>(5 * at)];
      // These boxes hold left, top, width and height, so the far corner is a sum; subRange in the
      // other case holds both corners.
      result.RedMark.push_back(
          markAtCentre(q, shifts, added ? MarkRight : MarkWrong, b[0], b[1], b[2], b[1] + b[3], b[2] + b[4]));
      result.RedMark.markMade();
    }
  }
  // Review has to find a question whose blanks met a network that is not loaded, or a box that
  // holds no character.
  result.AIConfidenceLevel = watch.missing || watch.blot ? ConfidenceLow : ConfidenceReliable;
  if (watch.missing) Println("题目", q.number, "a recognition network it needs is not loaded");
}

void m2m3TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result) {
  m2m3TianKongAIHanziJudgeCase(q, result, defaultFillInSeams());
}
void m1TianKongAIHanziJudgeCase(const QuestionInputs& q, SubjectResultInfo& result) {
  m1TianKongAIHanziJudgeCase(q, result, defaultFillInSeams());
}

}  // namespace pw
