#include "choice_judges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "fill_measure.h"
#include "numeric.h"
#include "queue.h"

namespace pw {

namespace {

// Default fill windows where the layout gives a width or height below 1.
constexpr int64_t kSingleDefaultW = 18, kSingleDefaultH = 8;
constexpr int64_t kGridInDefaultW = 13, kGridInDefaultH = 8;

// The grid-in columns: cells [begin, end) of the first 45.
constexpr size_t kGridInColumns[4][2] = {{0, 10}, {10, 22}, {22, 34}, {34, 45}};

struct Cell {
  int64_t fill = 0;
  std::array<int64_t, 5> rect{};  // judged rectangle
};

size_t cellCount(const subAxisInfo& sub) { return sub.subGridAxis.size() / 5; }

// A layout coordinate moved by the page shift, held to 64 bits.
int64_t shifted(int64_t v, int64_t d) {
  int64_t out;
  if (!__builtin_sub_overflow(v, d, &out)) return out;
  return d > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Measures cell k with a direct call of the fill measure and maps its rectangle back.
Cell measureCell(const JudgeContext& ctx, const subAxisInfo& sub, size_t k, int64_t w, int64_t h, int64_t count) {
  const int64_t* c = sub.subGridAxis.data() + 5 * k;
  const int page = pageKey(c[0]);
  const PageShift s = pageShiftOf(ctx, page);
  const int64_t x1 = shifted(c[1], s.dx), y1 = shifted(c[2], s.dy);
  const int64_t x2 = shifted(c[3], s.dx), y2 = shifted(c[4], s.dy);
  BoundedQueue<defectGridFillChanInfo> reply(kFillReplyCapacity);
  detectGridFill(reply, static_cast<int64_t>(k), count, c[0], x1, x2, y1, y2, w, h, rowStride(ctx, page),
                 ctx.inkThreshold, ctx.pictures);
  Cell out;
  if (auto r = reply.take()) out.fill = r->gridValue;
  out.rect = judgedRectangle(ctx.ops, page, x1, y1, x2, y2);
  return out;
}

JudgeGridInfo gridEntry(const std::array<int64_t, 5>& rect, float score) {
  JudgeGridInfo g;
  g.GridRange = List<int64_t>(std::vector<int64_t>(rect.begin(), rect.end()));
  g.Score = score;
  return g;
}

// A mark at the centre of a judged rectangle [picture, x, y, w, h].
MarkInfo markAt(int64_t type, const std::array<int64_t, 5>& rect) {
  MarkInfo m;
  m.RedMarkType = type;
  m.PageName = rect[0];
  m.XYPosition = {rect[1] + (rect[3] - 1) / 2, rect[2] + (rect[4] - 1) / 2};
  return m;
}

MarkInfo noMark() {
  MarkInfo m;
  m.XYPosition = List<int64_t>::made();
  return m;
}

// The lists a judge owns, made afresh: n zeroed cell entries, no chosen cell, no mark.
void freshLists(SubjectResultInfo& r, size_t n) {
  r.GridDetail = List<JudgeGridInfo>::made();
  r.GridDetail.resize(n);
  r.RecResult = List<int64_t>::made();
  r.RedMark = List<MarkInfo>::made();
}

// Measures every cell of a multiple-choice or multi-answer question (ratio 0.6, no default
// window): GridDetail with score 0, the filled cells in RecResult. Returns the cells.
std::vector<Cell> measureChoices(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  const int64_t w = sub.subGridEffectWidth, h = sub.subGridEffectHeight;
  const int64_t count = markingCount(w, h, kFillRatioSixTenths);
  const size_t n = cellCount(sub);
  std::vector<Cell> cells(n);
  for (size_t i = 0; i < n; ++i) {
    cells[i] = measureCell(ctx, sub, i, w, h, count);
    result.GridDetail[i] = gridEntry(cells[i].rect, 0);
    if (cells[i].fill >= count) result.RecResult.push_back(static_cast<int64_t>(i));
  }
  return cells;
}

// The common start of a multiple-choice and a multi-answer judgement: fresh lists and score 0;
// a question without cells gets the empty mark and no cells, else its measured cells.
std::vector<Cell> startChoices(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  const size_t n = cellCount(sub);
  freshLists(result, n);
  result.ScoreResult = 0;
  if (n == 0) {
    result.RedMark.push_back(noMark());
    return {};
  }
  return measureChoices(ctx, sub, result);
}

bool contains(const std::vector<int64_t>& set, int64_t v) { return std::find(set.begin(), set.end(), v) != set.end(); }

// The first accepted set as large as the chosen set whose members are all chosen; -1 when
// none is.
int64_t matchingSet(const std::vector<std::vector<int64_t>>& sets, const std::vector<int64_t>& chosen) {
  for (size_t j = 0; j < sets.size(); ++j) {
    if (sets[j].size() != chosen.size()) continue;
    if (std::all_of(sets[j].begin(), sets[j].end(), [&](int64_t m) { return contains(chosen, m); }))
      return static_cast<int64_t>(j);
  }
  return -1;
}

float setScore(const subAxisInfo& sub, int64_t j) {
  return static_cast<size_t>(j) < sub.multianswerScore.size() ? sub.multianswerScore[static_cast<size_t>(j)] : 0.0f;
}

// The cell a choice mark stands on: the first chosen cell, else cell 0.
const Cell& markCell(const std::vector<Cell>& cells, const List<int64_t>& chosen) {
  return chosen.empty() ? cells[0] : cells[static_cast<size_t>(chosen[0])];
}

// 10^e for small e, exact in 64-bit floats.
double powerOfTen(int64_t e) {
  double p = 1;
  for (int64_t i = 0; i < e; ++i) p *= 10;
  return p;
}

// v[a..b] read as a decimal integer; 0 for an empty range.
double digitsValue(const std::vector<int64_t>& v, int64_t a, int64_t b) {
  double out = 0;
  for (int64_t i = a; i <= b; ++i) out = out * 10 + static_cast<double>(v[static_cast<size_t>(i)]);
  return out;
}

// Sum of v[i] / 10^(i - p) for i = a..b.
double fractionValue(const std::vector<int64_t>& v, int64_t a, int64_t b, int64_t p) {
  double out = 0;
  for (int64_t i = a; i <= b; ++i) out += static_cast<double>(v[static_cast<size_t>(i)]) / powerOfTen(i - p);
  return out;
}

// The number a grid-in entry of 1 to 4 column values writes; -1 when it is no number.
double readGridIn(const std::vector<int64_t>& v) {
  const size_t k = v.size();
  if (k == 0 || k > 4) return -1;
  if (std::any_of(v.begin(), v.end(), [](int64_t x) { return x < kGridBar; })) return -1;
  const auto points = std::count(v.begin(), v.end(), kGridPoint);
  const auto bars = std::count(v.begin(), v.end(), kGridBar);
  if (k == 1) return v[0] < 0 ? -1 : static_cast<double>(v[0]);
  if (k == 2) {
    if (points >= 2 || bars > 0) return -1;
    if (points == 0) return static_cast<double>(10 * v[0] + v[1]);
    if (v[0] == kGridPoint) return static_cast<double>(v[1]) / 10;
    return static_cast<double>(v[0]);
  }
  if (points > 1 || bars > 1) return -1;
  int64_t pointPos = -2, barPos = -2;
  for (size_t i = 0; i < k; ++i) {
    if (v[i] == kGridPoint) pointPos = static_cast<int64_t>(i);
    if (v[i] == kGridBar) barPos = static_cast<int64_t>(i);
  }
  if (pointPos > 0 && barPos > 0) return -1;
  const double value = pointSpritScoreJudge(v, pointPos, barPos);
  return value < 0 ? -1 : value;
}

// The read value cut to the grid's precision, and rounded up when the next digit is 5 or more.
std::vector<double> gridInCandidates(double v) {
  std::vector<double> out;
  if (v < 1) {
    const double cut = truncScaled(1000 * v);
    out.push_back(cut / 1000);
    if (std::fmod(truncScaled(10000 * v), 10) >= 5) out.push_back((cut + 1) / 1000);
  } else {
    const double cut = truncScaled(100 * v);
    out.push_back(cut / 100);
    if (std::fmod(truncScaled(1000 * v), 10) >= 5) out.push_back((cut + 1) / 100);
  }
  return out;
}

bool satAnswerHolds(const subAxisInfo& sub, double c) {
  const std::vector<double>& ans = sub.subSatAnswer;
  if (sub.satMathMode == SatAnyEqual) return std::find(ans.begin(), ans.end(), c) != ans.end();
  // The bound modes need both bounds; an answer the layout could not read has one value.
  if (ans.size() < 2) return false;
  const double a = ans[0], b = ans[1];
  switch (sub.satMathMode) {
    case SatOpenClosed:
      return a < c && c <= b;
    case SatOpen:
      return a < c && c < b;
    case SatClosedOpen:
      return a <= c && c < b;
    case SatClosed:
      return a <= c && c <= b;
    default:
      return false;
  }
}

}  // namespace

void singleSelectionJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  const size_t n = cellCount(sub);
  freshLists(result, n);
  if (n == 0) {
    result.ScoreResult = 0;
    result.RedMark.push_back(noMark());
    return;
  }
  const int64_t w = sub.subGridEffectWidth < 1 ? kSingleDefaultW : sub.subGridEffectWidth;
  const int64_t h = sub.subGridEffectHeight < 1 ? kSingleDefaultH : sub.subGridEffectHeight;
  const int64_t count = markingCount(w, h, kFillRatioHalf);
  const int64_t answer = sub.subAnswer.empty() ? -1 : sub.subAnswer[0];

  std::vector<Cell> cells(n);
  int64_t best = 0;
  size_t bestCell = 0;
  bool anyBest = false;
  for (size_t i = 0; i < n; ++i) {
    cells[i] = measureCell(ctx, sub, i, w, h, count);
    const bool isAnswer = static_cast<int64_t>(i) == answer;
    result.GridDetail[i] = gridEntry(cells[i].rect, isAnswer ? sub.subScore : 0.0f);
    // Only a strictly stronger cell takes over, so among equals the lower index stays.
    if (cells[i].fill > best) {
      best = cells[i].fill;
      bestCell = i;
      anyBest = true;
    }
  }
  result.ScoreResult = 0;
  if (anyBest && best >= count) {
    result.RecResult.push_back(static_cast<int64_t>(bestCell));
    if (static_cast<int64_t>(bestCell) == answer) result.ScoreResult = sub.subScore;
  }
  // With nothing filled there is no best cell; the cross goes on the first cell.
  result.RedMark.push_back(markAt(result.ScoreResult > 0 ? MarkRight : MarkWrong, cells[bestCell].rect));
}

void multiSelectionJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  result.FullMarks = sub.subScore;
  result.MultiselectionCalcMode = sub.multiselection_calc_mode;
  result.MultiselectionCalcStp = sub.multiselection_calc_stp;
  const std::vector<Cell> cells = startChoices(ctx, sub, result);
  if (cells.empty()) return;
  const List<int64_t>& chosen = result.RecResult;
  const std::vector<int64_t>& answer = sub.subAnswer;

  int64_t mark = MarkWrong;
  const auto mode = sub.multiselection_calc_mode;
  if (mode == CalcAllOrNothing || mode == CalcFixedPartial || mode == CalcPerChosen) {
    const bool inside = std::all_of(chosen.begin(), chosen.end(), [&](int64_t c) { return contains(answer, c); });
    if (chosen.empty() || !inside || (mode == CalcAllOrNothing && chosen.size() != answer.size())) {
      mark = MarkWrong;
    } else if (chosen.size() == answer.size()) {
      result.ScoreResult = sub.subScore;
      mark = MarkRight;
    } else if (mode == CalcFixedPartial) {
      result.ScoreResult = sub.multiselection_calc_stp;
      mark = MarkHalfRight;
    } else if (mode == CalcPerChosen) {
      result.ScoreResult = std::min(sub.multiselection_calc_stp * static_cast<float>(chosen.size()), sub.subScore);
      mark = MarkHalfRight;
    }
  } else if (mode == CalcAnswerSets) {
    const int64_t j = matchingSet(sub.multiAnswer, chosen);
    if (j >= 0) {
      result.ScoreResult = setScore(sub, j);
      mark = MarkRight;
    }
  } else {
    mark = MarkNone;
  }
  result.RedMark.push_back(markAt(mark, markCell(cells, chosen).rect));
}

void multiAnswerJudgeCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  const std::vector<Cell> cells = startChoices(ctx, sub, result);
  if (cells.empty()) return;
  const size_t n = cells.size();
  const List<int64_t>& chosen = result.RecResult;
  const int64_t j = matchingSet(sub.multiAnswer, chosen);
  if (j < 0) {
    result.RedMark.push_back(markAt(MarkWrong, markCell(cells, chosen).rect));
    return;
  }
  // The matched set's score goes on the record and on as many cell entries as were chosen.
  const std::vector<int64_t>& set = sub.multiAnswer[static_cast<size_t>(j)];
  result.ScoreResult = setScore(sub, j);
  for (size_t i = 0; i < chosen.size() && i < n; ++i) result.GridDetail[i].Score = result.ScoreResult;
  const Cell& at = set.empty() ? cells[0] : cells[static_cast<size_t>(set[0])];
  result.RedMark.push_back(markAt(MarkRight, at.rect));
}

FillingColumn detectFilling(const JudgeContext& ctx, const subAxisInfo& sub, size_t first, size_t end,
                            SubjectResultInfo& result) {
  FillingColumn col;
  end = std::min({end, cellCount(sub), result.GridDetail.size()});
  if (first >= end) return col;
  const int64_t w = sub.subGridEffectWidth < 1 ? kGridInDefaultW : sub.subGridEffectWidth;
  const int64_t h = sub.subGridEffectHeight < 1 ? kGridInDefaultH : sub.subGridEffectHeight;
  const int64_t count = markingCount(w, h, kFillRatioSixTenths);

  size_t bestCell = first;
  std::array<int64_t, 5> bestRect{};
  for (size_t k = first; k < end; ++k) {
    const Cell cell = measureCell(ctx, sub, k, w, h, count);
    result.GridDetail[k] = gridEntry(cell.rect, 0);
    if (k == first) bestRect = cell.rect;
    if (cell.fill > col.bestFill) {
      col.bestFill = cell.fill;
      bestCell = k;
      bestRect = cell.rect;
    }
  }
  const auto& r = bestRect;
  col.markRect = {r[0], r[1], r[1] + r[3] - 1, r[2], r[2] + r[4] - 1};
  if (col.bestFill > 0 && col.bestFill >= count) {
    result.RecResult.push_back(static_cast<int64_t>(bestCell));
    if (bestCell >= sub.subInfo.size() || sub.subInfo[bestCell].empty()) {
      col.value = kGridUnlabelled;
    } else {
      const std::string& label = sub.subInfo[bestCell];
      col.value = label == "."   ? kGridPoint
                  : label == "/" ? kGridBar
                                 : static_cast<int64_t>(static_cast<uint8_t>(label[0])) - '0';
    }
  }
  return col;
}

double pointSpritScoreJudge(const std::vector<int64_t>& v, int64_t pointPos, int64_t barPos) {
  const int64_t k = static_cast<int64_t>(v.size());
  const bool point = pointPos >= 0, bar = barPos >= 0;
  if (!bar)
    return point ? digitsValue(v, 0, pointPos - 1) + fractionValue(v, pointPos + 1, k - 1, pointPos)
                 : digitsValue(v, 0, k - 1);
  const double numerator = point
                               ? digitsValue(v, 0, pointPos - 1) + fractionValue(v, pointPos + 1, barPos - 1, pointPos)
                               : digitsValue(v, 0, barPos - 1);
  const double denominator = digitsValue(v, barPos + 1, k - 1);
  if (denominator == 0) return -1;
  return numerator / denominator;
}

void satMathCase(const JudgeContext& ctx, const subAxisInfo& sub, SubjectResultInfo& result) {
  const size_t n = cellCount(sub);
  freshLists(result, n);
  result.FullMarks = sub.subScore;
  result.ScoreResult = 0;
  if (n == 0) {
    result.RedMark.push_back(noMark());
    return;
  }

  std::vector<int64_t> values, columns;
  std::array<int64_t, 5> markRect{};  // [picture, xmin, xmax, ymin, ymax]
  int64_t markFill = 0;
  for (size_t c = 0; c < 4; ++c) {
    const FillingColumn col = detectFilling(ctx, sub, kGridInColumns[c][0], kGridInColumns[c][1], result);
    if (c == 0 || col.bestFill > markFill) {
      markRect = col.markRect;
      markFill = col.bestFill;
    }
    if (col.value != kGridEmpty) {
      values.push_back(col.value);
      columns.push_back(static_cast<int64_t>(c));
    }
  }

  if (!values.empty()) {
    bool adjacent = true;
    for (size_t i = 1; i < columns.size(); ++i) adjacent = adjacent && columns[i] == columns[i - 1] + 1;
    if (adjacent && (columns.front() == 0 || columns.back() == 3)) {
      const double v = readGridIn(values);
      if (v >= 0) {
        for (double c : gridInCandidates(v)) {
          if (satAnswerHolds(sub, c)) {
            result.ScoreResult = sub.subScore;
            break;
          }
        }
      }
    }
  }
  MarkInfo m;
  m.RedMarkType = result.ScoreResult > 0 ? MarkRight : MarkWrong;
  m.PageName = markRect[0];
  m.XYPosition = {markRect[1] + (markRect[2] - markRect[1]) / 2, markRect[3] + (markRect[4] - markRect[3]) / 2};
  result.RedMark.push_back(m);
}

}  // namespace pw
