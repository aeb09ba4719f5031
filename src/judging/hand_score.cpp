/*
 * Turns the score digits a teacher wrote into layout boxes into the question's score.
 * handWriteCase builds the page shifts once and reads up to three boxes through readBox, which
 * maps a box to page pixels, counts its ink and copies the strokes into a picture of their own.
 * readDigit cleans that picture and asks the recogniser for scores. A box that can't be placed,
 * holds too little ink or gets no scores comes back as -1, and handWriteCase adds up the rest,
 * capped at the full score.
 */
#include "hand_score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "judge_context.h"
#include "log.h"
#include "pic_correct.h"

namespace pw {

namespace {

// Largest side a box picture may have: no page is larger, so a bigger box is a broken layout.
constexpr int64_t kMaxBoxSide = 32767;

// trunc(v) as a 64-bit integer, saturating; NaN gives 0.
int64_t truncSaturated(float v) {
  if (std::isnan(v)) return 0;
  // The bound is the largest float below 2^63, so whatever passes both checks fits the cast;
  // converting a float outside the range, or NaN, would be undefined behaviour. Infinities
  // saturate here too.
  if (v >= 9.2233715e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233715e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// trunc(0.5 + (c - shift) * zoom) in 32-bit float; nothing when it leaves the integer range.
std::optional<int64_t> toPage(int64_t c, int64_t shift, float zoom) {
  // For example c = 100, shift = 20 and zoom = 1.5 give 120.5, hence pixel 120.
  const float v = 0.5f + static_cast<float>(c - shift) * zoom;
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18f) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The flag separates a recogniser without scores from a box without ink, since digit is -1 in both
// cases.
struct BoxRead {
  int64_t digit = -1;
  bool noScores = false;  // the recogniser had ink to read but gave no scores
};

BoxRead readDigit(int64_t limit, std::vector<uint8_t>& picture, const std::vector<int64_t>& size,
                  const SystemParaInfo& para, const RecogniserFn& digit) {
  BoxRead out;
  if (size.size() < 2) return out;
  std::vector<uint8_t> fresh;
  // cleaned is a reference that may lead to picture or to fresh, so fresh has to live as long as
  // it does, and the caller's picture may be altered.
  std::vector<uint8_t>& cleaned = gridFilter(picture, size, 0, 0.8f, fresh);
  if (std::none_of(cleaned.begin(), cleaned.end(), [](uint8_t p) { return p != 0; })) return out;
  stretchInk(cleaned, inkLevelByCount(cleaned));
  const std::vector<double> scores = digit(para, cleaned, size[0], size[1]);
  if (scores.empty()) {
    out.noScores = true;
    return out;
  }
  // limit is a number of candidates, not the highest digit: 3 lets only 0, 1 and 2 compete,
  // however well a 7 scores.
  const size_t count = limit <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(limit, 10));
  out.digit = static_cast<int64_t>(argmaxFirst(scores, count));
  return out;
}

// One box [page, x1, y1, x2, y2] of the layout, cut out of the 200-DPI page with the teacher's
// ink, and read when it holds enough ink.
BoxRead readBox(const QuestionInputs& q, const std::map<int, PageShift>& shifts, const int64_t* box, int64_t limit,
                const RecogniserFn& digit) {
  const PicCorrectResult& c = q.pages.corrected;
  const int page = pageKey(box[0]);
  auto gray = c.GrayMatrix200DPI.find(page);
  auto range = c.Range200DPI.find(page);
  auto shift = shifts.find(page);
  if (gray == c.GrayMatrix200DPI.end() || range == c.Range200DPI.end() || shift == shifts.end()) {
    Println("hand-written score: box on page", box[0], "which the sheet does not have: reads -1");
    return {};
  }
  // The layout may give the two corners in either order; min and max sort them before the mapping.
  const auto left = toPage(std::min(box[1], box[3]), shift->second.dx, q.zoomX);
  const auto right = toPage(std::max(box[1], box[3]), shift->second.dx, q.zoomX);
  const auto top = toPage(std::min(box[2], box[4]), shift->second.dy, q.zoomY);
  const auto bottom = toPage(std::max(box[2], box[4]), shift->second.dy, q.zoomY);
  if (!left || !right || !top || !bottom || *right < *left || *bottom < *top || *right - *left >= kMaxBoxSide ||
      *bottom - *top >= kMaxBoxSide) {
    Println("hand-written score: box", box[1], box[2], box[3], box[4], "has no place on page", box[0], ": reads -1");
    return {};
  }
  // Both edges belong to the box, hence the + 1.
  const int64_t W = *right - *left + 1, H = *bottom - *top + 1;

  const int64_t mode = q.constant.RedPenMode;
  const std::vector<uint8_t>* mask = nullptr;
  if (mode == 0) {
    auto red = c.RedMatrix200DPI.find(page);
    if (red != c.RedMatrix200DPI.end()) mask = &red->second;
  } else if (mode == 1) {
    // In mode 1 the darkness page is its own mask, so any non-zero pixel is ink. Other modes leave
    // mask null and the box reads -1.
    mask = &gray->second;
  }
  const std::vector<uint8_t>& g = gray->second;
  const float wf = range->second.W + 0.5f, hf = range->second.H + 0.5f;
  const int64_t stride = std::isfinite(wf) && wf >= 0 && wf < 32768.f ? static_cast<int64_t>(wf) : 0;
  int64_t rows = std::isfinite(hf) && hf >= 0 && hf < 32768.f ? static_cast<int64_t>(hf) : 0;
  // Only whole rows that both matrices hold are read; everything else counts as white.
  if (stride > 0) {
    rows = std::min<int64_t>(rows, static_cast<int64_t>(g.size()) / stride);
    if (mask) rows = std::min<int64_t>(rows, static_cast<int64_t>(mask->size()) / stride);
  }
  if (!mask || stride <= 0 || rows <= 0) return {};
  const int64_t m = mode == 0 ? 4 : 8;
  // The search area is inset by m on each side and clipped to the page: in mode 0 a box with rows
  // 100 to 140 is searched from 104 to 136. A box too small for the inset gives an empty range and
  // so no ink.
  const int64_t y0 = std::max<int64_t>(*top + m, 0), y1 = std::min<int64_t>(*bottom - m, rows - 1);
  const int64_t x0 = std::max<int64_t>(*left + m, 0), x1 = std::min<int64_t>(*right - m, stride - 1);
  auto isInk = [&](int64_t x, int64_t y) { return (*mask)[static_cast<size_t>(y * stride + x)] != 0; };
  // Ink is counted before the picture is made, so that a large box with no digit costs nothing.
  int64_t ink = 0;
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) ink += isInk(x, y) ? 1 : 0;
  if (ink <= kHandDigitInkFloor) return {};
  std::vector<uint8_t> picture(static_cast<size_t>(W * H), 0);
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      if (!isInk(x, y)) continue;
      for (int64_t ny = y - 1; ny <= y + 1; ++ny)
        for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
          // The mask only selects the places; the values come from the darkness page. Copying the
          // 3 by 3 neighbourhood keeps the paler rim of a stroke that the mask itself leaves out.
          const uint8_t v =
              nx >= 0 && nx < stride && ny >= 0 && ny < rows ? g[static_cast<size_t>(ny * stride + nx)] : 0;
          // The index stays inside W * H because the inset m is at least 4 and a neighbour lies
          // only one pixel further out. An inset of 0 would break this.
          picture[static_cast<size_t>((ny - *top) * W + (nx - *left))] = v;
        }
    }
  return readDigit(limit, picture, {W, H}, q.para, digit);
}

}  // namespace

// A full score of 25.5 gives 3, so the tens digit can be 0, 1 or 2; a full score of 8 leaves only
// 0.
int64_t tensDigitLimit(float subScore) { return truncSaturated(subScore) / 10 + 1; }

// A full score of 5.5 gives 6, so digits 0 to 5 compete. From 10 upwards any units digit is
// possible.
int64_t unitsDigitLimit(float subScore) {
  // Below 10 the truncation is at most 9, so the + 1 cannot overflow; NaN is not below 10.
  return subScore < 10 ? truncSaturated(subScore) + 1 : 10;
}

int64_t digitalDistinguish(int64_t limit, std::vector<uint8_t>& picture, const std::vector<int64_t>& size,
                           const SystemParaInfo& para, const RecogniserFn& digit) {
  // The noScores flag is dropped here, so a caller sees the same -1 for an empty box and for a
  // missing network.
  return readDigit(limit, picture, size, para, digit).digit;
}

void handWriteCase(const QuestionInputs& q, SubjectResultInfo& result) {
  handWriteCase(q, result, networkRecognisers().digit);
}

// The lists and ScoreResult are set afresh while RedMark is appended to, so a second call on the
// same result adds a second mark.
void handWriteCase(const QuestionInputs& q, SubjectResultInfo& result, const RecogniserFn& digit) {
  result.GridDetail = List<JudgeGridInfo>::made();
  result.RecResult = List<int64_t>::made();
  const float full = q.sub.subScore;
  const auto& rowsOf = q.sub.subCheckCellsAxis;
  const std::map<int, PageShift> shifts = pageShifts(q.model, q.pages.corrected.Start);

  int64_t tens = -1, units = -1, half = -1;
  bool noScores = false;
  auto read = [&](const int64_t* box, int64_t limit) {
    const BoxRead r = readBox(q, shifts, box, limit, digit);
    // Collected over all boxes so that the missing network is logged once per question.
    noScores = noScores || r.noScores;
    return r.digit;
  };
  // Boxes are read in the order tens, units, half point.
  if (!rowsOf.empty() && rowsOf[0].size() >= 5) {
    // Ten values are two boxes of five, tens first; five to nine values are a units box alone.
    if (rowsOf[0].size() >= 10) {
      tens = read(rowsOf[0].data(), tensDigitLimit(full));
      units = read(rowsOf[0].data() + 5, unitsDigitLimit(full));
    } else {
      units = read(rowsOf[0].data(), unitsDigitLimit(full));
    }
  }
  if (rowsOf.size() > 1 && rowsOf[1].size() >= 5) half = read(rowsOf[1].data(), 10);
  if (noScores) Println("hand-written score: the digit network DigitalNNPara is not loaded: boxes read -1");

  float score = 0;
  if (tens >= 0) score += static_cast<float>(10 * tens);
  if (units >= 0) score += static_cast<float>(units);
  // Any digit above 0 in this box is worth 0.5, whichever it is: tens 1, units 7 and half 5 give
  // 17.5.
  if (half > 0) score += 0.5f;
  // Only when no box could be read does the question get full marks, with -1 in RecResult to tell
  // it apart. A single box read as 0 is enough to avoid this and leaves RecResult empty.
  if (tens == -1 && units == -1 && half == -1) {
    result.RecResult.push_back(-1);
    score = full;
  }
  // The digit limits work box by box, so the sum can still exceed the full score: 2 and 9 under a
  // full score of 20 make 29, cut to 20.
  if (score > full) score = full;
  result.ScoreResult = score;

  MarkInfo none;
  none.RedMarkType = MarkNone;
  none.PageName = 0;
  none.XYPosition = List<int64_t>::made();
  result.RedMark.push_back(none);

  Println("sName:", q.number);
  if (tens >= 0) Println("十位：", tens);
  if (units >= 0) Println("个位：", units);
  if (half > 0) Println("小数位：", half);
}

}  // namespace pw
