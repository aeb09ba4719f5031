/*
 * Turns one scanned sheet, already corrected into pages, into its result record: picture sizes,
 * student number, absence box and one judged record per question. Layout boxes are model-page
 * pixels; each is moved by its page's shift, measured on the corrected page, then mapped back
 * through that page's operation log to the scanned picture. scoreExtract runs the steps in order
 * and leaves the question work to judgeQuestions, which runs subJudge for each question in
 * parallel. A fault inside a judge costs that question its judgement, while a fault in the steps
 * around it is rethrown and ends the sheet.
 */
#include "score_extract.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "bands.h"
#include "choice_judges.h"
#include "fill_measure.h"
#include "judge_type.h"
#include "judges.h"
#include "log.h"
#include "model_tables.h"
#include "queue.h"
#include "score_cells.h"

namespace pw {

namespace {

// Default bubble window of the student number when the layout gives a dimension below 1.
constexpr int64_t kStNoDefaultW = 14;
constexpr int64_t kStNoDefaultH = 8;

// Only areas on the first four pages count.
constexpr int64_t kLastAreaPage = 3;

// Adds a half and truncates toward zero, so 2479.6 becomes 2480. Values that are not finite, or
// too large for int64_t, give 0, because converting them would be undefined behaviour.
int64_t wholeOf(float v) {
  const float r = v + 0.5f;
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18f) return 0;
  return static_cast<int64_t>(r);
}

// Drops the fraction without rounding, so 826.67 gives 826, with the same guard as wholeOf.
int64_t truncOf(float v) {
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18f) return 0;
  return static_cast<int64_t>(v);
}

// Saturating subtraction: an overflow with b > 0 can only run off the low end, with b < 0 only off
// the high end. Extreme layout coordinates thus stay at a limit instead of wrapping to the other
// side of the page.
int64_t sub64(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The saturating counterpart of sub64; here a positive b overflows upwards.
int64_t add64(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Throws for an unknown key and for an entry holding a null pointer, so callers can use the
// reference without a check. The reference points into para's model table and must not outlive it.
const HwModelInfo& modelOf(const SystemParaInfo& para, const std::string& paperKey) {
  auto it = para.HwModelDB.find(paperKey);
  if (it == para.HwModelDB.end() || !it->second) throw JudgingError("scoreExtract: no model for paper " + paperKey);
  return *it->second;
}

// A page counts as present on the sheet only if its operation list is non-empty and it has a
// parameter entry. Callers test this before they map a box back to the scanned picture.
bool hasLog(const PageOpLog& ops, int page) {
  auto m = ops.pageOpsMode.find(page);
  return page >= 0 && m != ops.pageOpsMode.end() && !m->second.empty() && ops.pageOpsPara.count(page) != 0;
}

// The caller chooses the picture set: the absence box and the auxiliary mark are measured on
// GrayMatrix, the student number bubbles and the judges work on GrayMatrixEliminate. The other
// page data is the same for both.
JudgeContext contextOf(const std::map<int, GrayMatrix>& pictures, const SheetPages& pages,
                       const std::map<int, PageShift>& shifts, uint8_t inkThreshold) {
  return JudgeContext{pictures, pages.corrected.Range, pages.corrected.ops, shifts, inkThreshold};
}

List<int64_t> listOf(const std::array<int64_t, 5>& r) {
  return List<int64_t>(std::vector<int64_t>(r.begin(), r.end()));
}

// One question's record, or the fault that ended its judging.
struct QuestionReply {
  SubjectResultInfo result;
  std::string fault;
  bool marksUnseen = false;  // not judged: its teacher's marks lie on a side without colour
};

}  // namespace

// ---- Rules of the question areas ----

float resizeFactor(const PageOpLog& ops, int page) {
  // The product of the inverses of the page's resize factors. Two resizes with second parameters
  // 0.5 and 0.8 give 1 / 0.5 / 0.8 = 2.5. A page without a log, and a resize with fewer than two
  // parameters, leave the factor as it is.
  float f = 1.0f;
  auto modes = ops.pageOpsMode.find(page);
  auto paras = ops.pageOpsPara.find(page);
  if (modes == ops.pageOpsMode.end() || paras == ops.pageOpsPara.end()) return f;
  for (auto it = modes->second.rbegin(); it != modes->second.rend(); ++it) {
    if (it->second != kResizeOp) continue;
    auto p = paras->second.find(it->first);
    if (p == paras->second.end() || p->second.size() < 2) continue;
    f = f / p->second[1];
  }
  return f;
}

// Returns {x margin, y margin}. With f = 2.0 and ySpan = 240 that is {30, 60}; with f = 1.0 and
// ySpan = 199 it is {15, 15}. Both limits matter exactly: f must exceed 1.5, while ySpan = 200
// already counts as tall. Recognition mode 1 takes no margins.
std::pair<int64_t, int64_t> areaMargins(int64_t recogMode, float f, int64_t ySpan) {
  if (recogMode == 1) return {0, 0};
  const bool tall = ySpan >= 200;
  if (f > 1.5f) return {30, tall ? 60 : 30};
  return {15, tall ? 30 : 15};
}

// The shift is subtracted, which moves a box from model-page pixels to the corrected page. All
// four corners move by the same amount, so the size stays the same unless a value saturates.
ShiftedBox shiftBox(const PageShift& s, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  return ShiftedBox{sub64(x1, s.dx), sub64(y1, s.dy), sub64(x2, s.dx), sub64(y2, s.dy)};
}

// ---- Student number ----

void studentNumberFromText(const std::string& text, ResultInfo& result) {
  StudentNumberInfo& st = result.StudentNumber;
  st.IsRec = 1;
  st.NoDetail = List<NoDetailInfo>::made();
  for (unsigned char c : text) {
    NoDetailInfo d;
    // Takes the character code less that of '0', so "207" gives 2, 0, 7. A character below '0',
    // such as '-', gives a negative value, which studentNumberToRecord treats as an unread digit.
    d.RecResult = static_cast<int64_t>(c) - 48;
    st.NoDetail.push_back(std::move(d));
  }
}

// All or nothing: one negative digit clears the whole number, so the record does not keep a
// shortened one. Digits are appended, so StudentNo should be empty on entry. An IsRec of -1 leaves
// the record as it was.
void studentNumberToRecord(const ResultInfo& result, ScanBeforePrintInfo& sPrint) {
  if (result.StudentNumber.IsRec == -1) return;
  for (const NoDetailInfo& d : result.StudentNumber.NoDetail) {
    if (d.RecResult < 0) {
      sPrint.StudentNo.clear();
      return;
    }
    sPrint.StudentNo.push_back(d.RecResult);
  }
}

// Reads one digit per column from page 0. The boxes of a column are measured in parallel, and the
// box with the largest measure gives the digit if it reaches the marking count. Two filled boxes
// are not reported as a conflict; the larger measure wins.
void noGridExtract(const SheetPages& pages, uint8_t inkThreshold, const HwModelInfo& model, const HwAxisInfo& layout,
                   ResultInfo& result) {
  Stopwatch sw;
  const PicCorrectResult& c = pages.corrected;
  const std::map<int, PageShift> shifts = pageShifts(model, c.Start);
  const JudgeContext ctx = contextOf(c.GrayMatrixEliminate, pages, shifts, inkThreshold);
  const PageShift s = pageShiftOf(ctx, 0);
  const int64_t stride = rowStride(ctx, 0);
  const int64_t w = layout.stNoEffectWidth < 1 ? kStNoDefaultW : layout.stNoEffectWidth;
  const int64_t h = layout.stNoEffectHeight < 1 ? kStNoDefaultH : layout.stNoEffectHeight;
  const int64_t count = markingCount(w, h, kFillRatioHalf);

  StudentNumberInfo& st = result.StudentNumber;
  st.NoDetail = List<NoDetailInfo>::made();
  for (const std::vector<int64_t>& column : layout.stNo) {
    // Sized to ten up front because the replies are stored by digit. A column with fewer boxes
    // keeps zero rectangles for the digits it lacks.
    std::vector<int64_t> X(10, 0), Y(10, 0), W(10, 0), H(10, 0);
    // The replies are taken out only after runParallel returns, so the queue must have room for a
    // whole column, up to ten replies.
    BoundedQueue<defectGridFillChanInfo> reply(kFillReplyCapacity);
    std::vector<std::function<void()>> jobs;
    for (int64_t j = 0; j < 10; ++j) {
      // A column with fewer than ten boxes measures the boxes it has.
      if (static_cast<size_t>(4 * j + 3) >= column.size()) break;
      // Each box takes four integers, so digit 9 uses entries 36 to 39 of its column.
      const ShiftedBox b = shiftBox(s, column[4 * j], column[4 * j + 1], column[4 * j + 2], column[4 * j + 3]);
      // j and b are copied because they change with each pass of the loop. Everything else is
      // captured by reference, including the queue local to this column, so the jobs must be
      // finished before the column's pass ends.
      jobs.emplace_back([&, j, b] {
        detectGridFill(reply, j, count, 0, b.x1, b.x2, b.y1, b.y2, w, h, stride, inkThreshold, c.GrayMatrixEliminate);
      });
    }
    runParallel(jobs);
    std::vector<defectGridFillChanInfo> replies;
    while (auto r = reply.tryTake()) replies.push_back(*r);
    // A missing measure stops the reading here; otherwise its digit would look like an empty
    // bubble and another digit could be chosen.
    if (replies.size() != jobs.size()) throw JudgingError("noGridExtract: a bubble measure gave no reply");
    // Ties go to the lower digit, whatever order the measures finished in.
    std::sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.idx < b.idx; });
    int64_t best = 0, bestIdx = -1;
    for (const defectGridFillChanInfo& r : replies) {
      const std::array<int64_t, 5> rect = judgedRectangle(c.ops, 0, r.xMin, r.yMin, r.xMax, r.yMax);
      const size_t j = static_cast<size_t>(r.idx);
      X[j] = rect[1];
      Y[j] = rect[2];
      W[j] = rect[3];
      H[j] = rect[4];
      if (r.gridValue > best) {
        best = r.gridValue;
        bestIdx = r.idx;
      }
    }
    NoDetailInfo d;
    // The index test matters when count is not positive: a column whose measures are all 0, or
    // which has no boxes, leaves bestIdx at -1 and must still come out as unread.
    if (best < count || bestIdx < 0) {
      d.RecResult = -1;
      st.IsRec = -1;
    } else {
      d.RecResult = bestIdx;
      // One unread column makes the whole number unread, and a later good column must not undo
      // that. The test also means that an IsRec of -1 set before the call stays. The digits that
      // were read are still kept in NoDetail.
      if (st.IsRec != -1) st.IsRec = 1;
    }
    d.X = List<int64_t>(std::move(X));
    d.Y = List<int64_t>(std::move(Y));
    d.W = List<int64_t>(std::move(W));
    d.H = List<int64_t>(std::move(H));
    st.NoDetail.push_back(std::move(d));
  }
  Println("读取学号耗时:", sw.elapsed());
}

// ---- Absence box ----

void absenceMarkJudge(const SheetPages& pages, uint8_t inkThreshold, const HwModelInfo& model, const HwAxisInfo& layout,
                      ResultInfo& result) {
  const std::vector<int64_t>& a = layout.absenceAxis;
  // The seven values are the page, two corners (x1, y1, x2, y2), and the width and height of the
  // measuring window. With any other length the paper has no absence box here and both result
  // fields stay untouched.
  if (a.size() != 7) return;
  const PicCorrectResult& c = pages.corrected;
  const int page = pageKey(a[0]);
  if (c.GrayMatrix.count(page) == 0 || !hasLog(c.ops, page)) {
    Println("absence box on page", a[0], "which the sheet does not have: not judged");
    return;
  }
  const std::map<int, PageShift> shifts = pageShifts(model, c.Start);
  const JudgeContext ctx = contextOf(c.GrayMatrix, pages, shifts, inkThreshold);
  const PageShift s = pageShiftOf(ctx, page);
  const int64_t count = markingCount(a[5], a[6], kFillRatioSixTenths);
  const ShiftedBox b = shiftBox(s, a[1], a[2], a[3], a[4]);
  BoundedQueue<defectGridFillChanInfo> reply(kFillReplyCapacity);
  detectGridFill(reply, 0, count, a[0], b.x1, b.x2, b.y1, b.y2, a[5], a[6], rowStride(ctx, page), inkThreshold,
                 c.GrayMatrix);
  const std::optional<defectGridFillChanInfo> r = reply.tryTake();
  if (!r) throw JudgingError("absenceMarkJudge: the measure gave no reply");

  // The box is mapped back with its own page's log and held inside the scanned side it
  // lies on, whose pixels the rectangle is in.
  const std::array<int64_t, 5> rect = judgedRectangle(c.ops, page, b.x1, b.y1, b.x2, b.y2);
  // Works with inclusive corners while clamping: x = 100 with width 30 ends at 129. The + 1 where
  // AbsenceAxis is built turns them back into sizes.
  int64_t x0 = rect[1], y0 = rect[2], x1 = rect[1] + rect[3] - 1, y1 = rect[2] + rect[4] - 1;
  auto src = pages.srcPicRange.find(static_cast<int>(rect[0]));
  if (src != pages.srcPicRange.end()) {
    // std::clamp needs its upper bound not to be below the lower one, so a side of size 0 gets
    // last pixel 0 instead of -1. A box lying wholly beyond an edge shrinks to a strip one pixel
    // wide on that edge.
    const int64_t xLast = std::max<int64_t>(0, wholeOf(src->second.W) - 1);
    const int64_t yLast = std::max<int64_t>(0, wholeOf(src->second.H) - 1);
    x0 = std::clamp<int64_t>(x0, 0, xLast);
    x1 = std::clamp<int64_t>(x1, 0, xLast);
    y0 = std::clamp<int64_t>(y0, 0, yLast);
    y1 = std::clamp<int64_t>(y1, 0, yLast);
  }
  result.AbsenceAxis = List<int64_t>(std::vector<int64_t>{a[0], x0, y0, x1 - x0 + 1, y1 - y0 + 1});
  result.IsAbsenceMarked = r->gridValue >= count ? 1 : 0;
}

// ---- One question: its areas, its auxiliary mark, its judge ----

namespace {

// The question's areas on the scanned sides, margins included, held inside their side.
void questionAreas(const QuestionInputs& q, const std::map<int, PageShift>& shifts, SubjectResultInfo& r) {
  const subAxisInfo& sub = q.sub;
  const PicCorrectResult& c = q.pages.corrected;
  // Areas come in groups of five: page, x1, y1, x2, y2. An incomplete group at the end is ignored.
  for (size_t k = 0; k + 5 <= sub.subRange.size(); k += 5) {
    const int64_t pageNo = sub.subRange[k];
    if (pageNo > kLastAreaPage) continue;
    const int page = pageKey(pageNo);
    if (!hasLog(c.ops, page) || shifts.count(page) == 0) {
      Println("题目", q.number, "area on page", pageNo, "which the sheet does not have: skipped");
      continue;
    }
    const ShiftedBox b =
        shiftBox(shifts.at(page), sub.subRange[k + 1], sub.subRange[k + 2], sub.subRange[k + 3], sub.subRange[k + 4]);
    const std::array<int64_t, 5> rect = judgedRectangle(c.ops, page, b.x1, b.y1, b.x2, b.y2);
    const int64_t xmin = rect[1], ymin = rect[2];
    const int64_t xmax = rect[1] + rect[3] - 1, ymax = rect[2] + rect[4] - 1;
    // The span passed is the last row minus the first, one less than the height: an area of 200
    // rows has span 199 and gets the small margin, one of 201 rows gets the tall one.
    const auto [mx, my] = areaMargins(q.para.RecogMode, resizeFactor(c.ops, page), ymax - ymin);
    auto src = q.pages.srcPicRange.find(static_cast<int>(rect[0]));
    // The lookup above narrowed the picture index to int, so the range test is needed as well: an
    // index outside int could otherwise match the size of an unrelated side.
    if (rect[0] < 0 || rect[0] > std::numeric_limits<int>::max() || src == q.pages.srcPicRange.end()) {
      Println("题目", q.number, "area on picture", rect[0], "which the sheet does not have: skipped");
      continue;
    }
    const int64_t right = truncOf(src->second.W - 1.0f), bottom = truncOf(src->second.H - 1.0f);
    // The area is held to 1 .. W - 1, and the same vertically. On a side 2480 wide, xmin = 10 and
    // xmax = 2470 with margin 15 give -5 and 2485, which become 1 and 2479, hence a width of 2479.
    const int64_t left = std::max<int64_t>(1, sub64(xmin, mx));
    const int64_t top = std::max<int64_t>(1, sub64(ymin, my));
    const int64_t r2 = std::min<int64_t>(right, add64(xmax, mx));
    const int64_t b2 = std::min<int64_t>(bottom, add64(ymax, my));
    // Appends picture index, left, top, width and height, so a question with several areas has
    // them one after another in a flat list.
    for (int64_t v : {rect[0], left, top, r2 - left + 1, b2 - top + 1}) r.SubjectRange.push_back(v);
  }
}

// The auxiliary mark box, when the question has one: where it is and whether it is filled.
void auxiliaryMark(const QuestionInputs& q, const std::map<int, PageShift>& shifts, SubjectResultInfo& r) {
  const subAxisInfo& sub = q.sub;
  if (sub.ExtraTag.size() != 7) return;
  const PicCorrectResult& c = q.pages.corrected;
  const std::vector<int64_t>& e = sub.ExtraTag;
  const int page = pageKey(e[0]);
  if (c.GrayMatrix.count(page) == 0 || !hasLog(c.ops, page) || shifts.count(page) == 0) {
    Println("题目", q.number, "auxiliary mark on page", e[0], "which the sheet does not have: not judged");
  } else {
    const JudgeContext ctx = contextOf(c.GrayMatrix, q.pages, shifts, q.inkThreshold);
    const PageShift s = shifts.at(page);
    const int64_t count = markingCount(e[5], e[6], kFillRatioSixTenths);
    // Unlike the absence box, this one is given as corner and size: x = 100, y = 200, width 30,
    // height 12 gives the corners (100, 200) and (130, 212).
    const ShiftedBox b = shiftBox(s, e[1], e[2], add64(e[1], e[3]), add64(e[2], e[4]));
    BoundedQueue<defectGridFillChanInfo> reply(kFillReplyCapacity);
    detectGridFill(reply, 0, count, e[0], b.x1, b.x2, b.y1, b.y2, e[5], e[6], rowStride(ctx, page), q.inkThreshold,
                   c.GrayMatrix);
    const std::optional<defectGridFillChanInfo> m = reply.tryTake();
    if (!m) throw JudgingError("subJudge: the auxiliary mark measure gave no reply");
    // The place is recorded whether or not the box is filled. It is the rectangle the measure
    // reports, not the layout's box, mapped back to the scanned picture.
    r.ExtraTag = listOf(judgedRectangle(c.ops, page, m->xMin, m->yMin, m->xMax, m->yMax));
    if (m->gridValue >= count) {
      r.ExtraTagResult = 1;
      Println(q.number, "填涂了辅助标记");
    }
  }
}

// The judge of the question's judge type; a number that is no judge type has none, and the
// record keeps what was set above.
void runJudge(const QuestionInputs& q, const std::map<int, PageShift>& shifts, SubjectResultInfo& r) {
  const JudgeFn judge = judgeOf(r.JudgeType);
  if (judge == nullptr) return;
  judge(q, contextOf(q.pages.corrected.GrayMatrixEliminate, q.pages, shifts, q.inkThreshold), r);
}

// The judge of the question, its faults contained: a judge that faults loses its question's
// judgement, never the sheet, and the record goes back to what the steps before it set.
void runJudgeContained(const QuestionInputs& q, const std::map<int, PageShift>& shifts, SubjectResultInfo& r) {
  // Taken before the judge runs, because a judge that throws midway may already have written part
  // of its result. The areas and the auxiliary mark are in this state and so survive the fault.
  const SubjectResultInfo unjudged = r;
  std::string fault;
  bool faulted = false;
  try {
    if (q.standIns != nullptr && q.standIns->count(r.JudgeType) != 0)
      q.standIns->at(r.JudgeType)(q, r);
    else
      runJudge(q, shifts, r);
  } catch (const std::exception& e) {
    // A separate flag is needed because an exception's message may be empty, so the text alone
    // cannot tell whether the judge failed.
    faulted = true;
    fault = e.what();
  } catch (...) {
    faulted = true;
    fault = "unknown fault";
  }
  if (faulted) {
    // The type is taken from the saved record, since the failed judge could have changed the one
    // in r.
    Println("题目", q.number, "judge type", unjudged.JudgeType, "judge fault:", fault);
    r = unjudged;
  }
}

}  // namespace

// Pen judges depend on red only when redPenMode is 0, whereas RedStrokes judges depend on it in
// every mode. colourlessMarkSide uses this to decide whether a scan without colour matters for a
// question.
bool readsRedMarks(int64_t judgeType, int64_t redPenMode) {
  switch (judgeTraits(judgeType).marks) {
    case TeacherMarks::Pen:
      return redPenMode == 0;
    case TeacherMarks::RedStrokes:
      return true;
    case TeacherMarks::None:
      return false;
  }
  // Reached only if marks holds a value outside the listed enumerators.
  return false;
}

// Gives the first colourless scanned side that holds one of the question's score cells, or nothing
// if the question can be judged. One such cell is enough to leave the whole question unjudged.
std::optional<int64_t> colourlessMarkSide(const QuestionInputs& q) {
  if (q.pages.noColour == nullptr || q.pages.noColour->empty()) return std::nullopt;
  if (!readsRedMarks(q.sub.SubCorrectType, q.constant.RedPenMode)) return std::nullopt;
  const PageOpLog& ops = q.pages.corrected.ops;
  std::optional<int64_t> found;
  auto look = [&](const std::vector<int64_t>& cells) {
    // Only the page number, the first of a cell's five integers, matters here. Testing found in
    // the loop condition keeps the first hit and makes later calls of look do nothing.
    for (size_t k = 0; k + 5 <= cells.size() && !found; k += 5) {
      const int page = pageKey(cells[k]);
      if (!hasLog(ops, page)) continue;
      const int64_t side = pictureIndex(ops, page);
      // The side is checked against the range of int before it is narrowed, so that an
      // out-of-range index cannot match an entry of noColour.
      if (side >= 0 && side <= std::numeric_limits<int>::max() && q.pages.noColour->count(static_cast<int>(side)))
        found = side;
    }
  };
  look(q.sub.subGridAxis);
  for (const std::vector<int64_t>& cells : q.sub.subCheckCellsAxis) look(cells);
  return found;
}

namespace {

// The record of a question whose teacher's marks cannot be seen: no score, never the full
// marks a blank score cell would give, and the lowest confidence, so that review takes it up.
void notJudgedWithoutColour(const QuestionInputs& q, int64_t side, SubjectResultInfo& r) {
  Println("题目", q.number, "not judged: picture", side,
          "was scanned without colour, the teacher's red marks on it cannot be seen");
  r.ScoreResult = 0;
  r.AIConfidenceLevel = ConfidenceLow;
  // The empty lists follow the shape of the judge type's result: nested lists for a question with
  // parts, flat ones otherwise.
  if (judgeTraits(r.JudgeType).parts != SubParts::None) {
    r.SubGridDetail = List<List<JudgeGridInfo>>::made();
    r.SubRecResult = List<List<int64_t>>::made();
  } else {
    r.GridDetail = List<JudgeGridInfo>::made();
    r.RecResult = List<int64_t>::made();
  }
  MarkInfo m;
  m.RedMarkType = MarkNone;
  m.XYPosition = List<int64_t>::made();
  m.Msg = "not judged: scanned without colour, the teacher's red marks cannot be seen";
  r.RedMark = List<MarkInfo>{m};
}

}  // namespace

// The order matters. JudgeType is set first because the later steps read it, and the areas and
// auxiliary mark come before the judge so that its rollback keeps them. Those two steps are
// outside that protection: an exception from them reaches judgeQuestions and ends the sheet.
SubjectResultInfo subJudge(const QuestionInputs& q) {
  SubjectResultInfo r;
  r.SubjectName = q.number;
  r.SubjectType = q.sub.subType;
  r.JudgeType = q.sub.SubCorrectType;
  r.SubjectRange = List<int64_t>::made();
  const std::map<int, PageShift> shifts = pageShifts(q.model, q.pages.corrected.Start);
  questionAreas(q, shifts, r);
  auxiliaryMark(q, shifts, r);
  if (const std::optional<int64_t> side = colourlessMarkSide(q)) {
    notJudgedWithoutColour(q, *side, r);
  } else {
    runJudgeContained(q, shifts, r);
  }
  return r;
}

// ---- The sheet: its frame, its student number, its absence box, its questions ----

namespace {

// The sizes of the scanned sides and where the total score goes.
void sheetFrame(const SheetPages& pages, ResultInfo& result) {
  // A flat list of triples: picture index, width, height.
  std::vector<int64_t> range;
  for (const auto& [i, size] : pages.srcPicRange) {
    range.push_back(i);
    range.push_back(wholeOf(size.W));
    range.push_back(wholeOf(size.H));
  }
  result.PageRange = List<int64_t>(std::move(range));
  result.DpiVersion = 1;
  // Stays zero when there is no picture 0, which puts the score at {0, 0, 0}. For a 2480 by 3508
  // picture the position is {0, 826, 350}.
  PageSize first{};
  auto zero = pages.srcPicRange.find(0);
  if (zero != pages.srcPicRange.end()) first = zero->second;
  result.ScorePosition = List<int64_t>(std::vector<int64_t>{0, truncOf(first.W / 3.0f), truncOf(first.H / 10.0f)});
}

// The student number: from the bubbles, from the student-number code, or unread.
void studentNumberStep(const QrCodeInfo& student, const SheetPages& pages, uint8_t ink, const HwModelInfo& model,
                       const HwAxisInfo& layout, ResultInfo& result, ScanBeforePrintInfo& sPrint) {
  // Type 0 reads the bubbles even if a code is present. Type 2 prefers the code and falls back to
  // the bubbles when its text is empty. Other types use the code alone, and without one they get
  // stLength digits of -1, so that the detail still has the expected length.
  result.StudentNumber.Mode = layout.StNoType;
  result.StudentNumber.NumberLength = layout.stLength;
  const std::string& s = student.Str;
  if (layout.StNoType == 0 || (layout.StNoType == 2 && s.empty())) {
    noGridExtract(pages, ink, model, layout, result);
  } else if (!s.empty()) {
    studentNumberFromText(s, result);
  } else {
    result.StudentNumber.IsRec = -1;
    result.StudentNumber.NoDetail = List<NoDetailInfo>::made();
    for (int64_t i = 0; i < layout.stLength; ++i) {
      NoDetailInfo d;
      d.RecResult = -1;
      result.StudentNumber.NoDetail.push_back(std::move(d));
    }
  }
  studentNumberToRecord(result, sPrint);
}

// Every question of the layout judged as a task of the work pool; the results go into the
// record in question-number order and the total is their sum.
int64_t judgeQuestions(const std::string& answer, const SheetPages& pages, uint8_t ink, float zoomX, float zoomY,
                       ResultInfo& result, const std::string& paperKey, const HwModelInfo& model,
                       const HwAxisInfo& layout, const SystemParaInfo& para, const SystemConstantInfo& constant,
                       const SheetContext& context, const JudgeStandIns* standIns) {
  // The pool bounds the threads however many questions a paper has. Each task fills its own
  // slot, also after a fault, so that a sheet judged twice reads the same.
  std::vector<const std::pair<const std::string, subAxisInfo>*> questions;
  // Only pointers are kept, so layout must stay unchanged until the tasks are done. The vector
  // gives each question an index, which is also the index of its reply slot.
  for (const auto& entry : layout.SubAxisDB) questions.push_back(&entry);
  result.SubjectResult = List<SubjectResultInfo>::made();
  result.SubjectResult.reserve(questions.size());

  // Sized before the tasks start and not resized afterwards. Each task writes only its own
  // element, so no lock is needed.
  std::vector<QuestionReply> replies(questions.size());
  std::vector<std::function<void()>> tasks;
  tasks.reserve(questions.size());
  for (size_t i = 0; i < questions.size(); ++i) {
    tasks.emplace_back([&, i] {
      // A question's lines go out as it prints them, whichever thread runs it: a task run by a
      // sheet's own thread while it waits must not land in that sheet's held lines.
      LogCapture passThrough;
      passThrough.hold(false);
      QuestionReply& reply = replies[i];
      try {
        const QuestionInputs q{answer,   questions[i]->first,
                               paperKey, ink,
                               pages,    questions[i]->second,
                               model,    layout,
                               zoomX,    zoomY,
                               para,     constant,
                               context,  standIns};
        // Asked again inside subJudge, whose record has no count to return. It is kept in the
        // reply so that the sheet's number of unjudged questions can be added up below.
        reply.marksUnseen = colourlessMarkSide(q).has_value();
        reply.result = subJudge(q);
      } catch (const std::exception& e) {
        reply.fault = e.what();
      } catch (...) {
        reply.fault = "unknown fault";
      }
      if (!reply.fault.empty()) reply.fault = "question " + questions[i]->first + ": " + reply.fault;
    });
  }
  runParallel(tasks);

  // Checked for every question before anything is added to the result, so a fault leaves neither a
  // partial total nor a partial question list. With several faults the first in question order is
  // reported, not the first in time.
  for (const QuestionReply& reply : replies)
    if (!reply.fault.empty()) throw JudgingError("scoreExtract: " + reply.fault);
  int64_t unseen = 0;
  for (QuestionReply& reply : replies) {
    unseen += reply.marksUnseen ? 1 : 0;
    // Added to the value already in ScoreAllResult, so the caller must pass a record that starts
    // at zero. The score is read before the record is moved into the list.
    result.ScoreAllResult += reply.result.ScoreResult;
    result.SubjectResult.push_back(std::move(reply.result));
  }
  return unseen;
}

}  // namespace

// Returns how many questions went unjudged because their red marks lie on a colourless side. The
// model is looked up first, so an unknown paper key throws before the result is touched.
int64_t scoreExtract(const std::string& answer, const QrCodeInfo& student, const SheetPages& pages, float zoomX,
                     float zoomY, ResultInfo& result, ScanBeforePrintInfo& sPrint, const std::string& paperKey,
                     const HwAxisInfo& layout, const SystemParaInfo& para, const SystemConstantInfo& constant,
                     const SheetContext& context, const JudgeStandIns* standIns) {
  const HwModelInfo& model = modelOf(para, paperKey);
  const uint8_t ink = kInkThreshold;
  sheetFrame(pages, result);
  studentNumberStep(student, pages, ink, model, layout, result, sPrint);
  // In these two modes the work ends with the student number: the absence box and the questions
  // are not looked at, and the count returned is 0.
  if (para.RecogMode == 2 || para.RecogMode == 4) return 0;
  absenceMarkJudge(pages, ink, model, layout, result);
  return judgeQuestions(answer, pages, ink, zoomX, zoomY, result, paperKey, model, layout, para, constant, context,
                        standIns);
}

}  // namespace pw
