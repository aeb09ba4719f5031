/*
 * Searches the cells of a sentence-break question for a slanted dark stroke and records which
 * cells hold one. sentenceBreakJudge turns the layout cells into page boxes, prepares one slant
 * table and one view per page, and hands bands of cells to pieDetetion tasks, which only read this
 * shared data. The default detector, breakStroke, keeps the fullest of many slanted lines through
 * a cell, and strokeOf tests whether its points hang together. Replies are filed by band number
 * once the tasks have run, so the result lists follow the cell order however the tasks finish.
 */
#include "sentence_breaks.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <optional>

#include "bands.h"
#include "judge_context.h"
#include "log.h"

namespace pw {

namespace {

// A stroke pixel is this much darker than the ink threshold.
constexpr int kStrokeDarker = 10;
// The best line needs more points than this, and a group more than kGroupPoints to count.
constexpr size_t kLinePoints = 15;
constexpr size_t kGroupPoints = 8;
// A stroke's farthest points lie further apart than this (squared pixels).
constexpr int64_t kStrokeReach = 63;
// Columns of the cell's edges a candidate must reach past.
constexpr int64_t kEdge = 5;

// Slant 1, step 0 reads slot 102 + 50 = 152. The slot after it holds dy, which breakStroke does
// not need because it steps j itself.
int64_t dxOf(const std::vector<int64_t>& slants, int i, int j) {
  return slants[static_cast<size_t>(102 * i + 2 * (j + 25))];
}

struct Groups {
  std::vector<size_t> up;
  size_t find(size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
  }
};

// Whether the best line's points form a stroke: grouped by 8-neighbour touch.
bool strokeOf(const std::vector<std::array<int64_t, 2>>& pts) {
  // The pair loop is quadratic but small: a line yields at most 51 steps of 3 pixels, 153 points.
  const size_t n = pts.size();
  Groups g{std::vector<size_t>(n)};
  for (size_t i = 0; i < n; ++i) g.up[i] = i;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < i; ++k)
      if (std::llabs(pts[i][0] - pts[k][0]) <= 1 && std::llabs(pts[i][1] - pts[k][1]) <= 1) {
        const size_t a = g.find(i), b = g.find(k);
        // Linking to the smaller index keeps a parent at or below its child, so the links cannot
        // form a cycle.
        if (a != b) g.up[std::max(a, b)] = std::min(a, b);
      }
  std::vector<std::vector<size_t>> members(n);
  for (size_t i = 0; i < n; ++i) members[g.find(i)].push_back(i);
  int64_t dmax = 0;
  size_t size = 0;
  for (const std::vector<size_t>& m : members) {
    // Points that are not roots have empty lists, which this test skips too.
    if (m.size() <= kGroupPoints) continue;
    size = std::max(size, m.size());
    for (size_t a = 0; a < m.size(); ++a)
      for (size_t b = a + 1; b < m.size(); ++b) {
        const int64_t dx = pts[m[a]][0] - pts[m[b]][0], dy = pts[m[a]][1] - pts[m[b]][1];
        dmax = std::max(dmax, dx * dx + dy * dy);
      }
  }
  // Reach and size are maxima over the counted groups and need not come from the same group. Two
  // points 8 rows apart in one column (64) reach far enough; 7 rows (49) do not.
  return dmax > kStrokeReach && size > kLinePoints;
}

MarkInfo markOf(int64_t type, int64_t picture, int64_t x, int64_t y) {
  MarkInfo m;
  m.RedMarkType = type;
  m.PageName = picture;
  m.XYPosition = List<int64_t>(std::vector<int64_t>{x, y});
  return m;
}

}  // namespace

std::vector<int64_t> gridGen() {
  std::vector<int64_t> table(kSlantTableSize);
  for (int i = 0; i < kBreakSlants; ++i) {
    // The lines lean 26, 24 .. 14 degrees from the vertical for i = 0 .. 6. Upper rows (negative
    // j) shift right: for i = 0 the tangent is 0.488, so step -25 has dx 12 and step 25 has dx
    // -12.
    const double t = std::tan((180.0 - (2 * i + 154)) / 180.0 * std::numbers::pi);
    for (int j = -25; j <= 25; ++j) {
      const size_t at = static_cast<size_t>(102 * i + 2 * (j + 25));
      table[at] = static_cast<int64_t>(std::round(-j * t));
      table[at + 1] = j;
    }
  }
  return table;
}

bool breakStroke(const BreakPage& p, const BreakCell& c, const std::vector<int64_t>& slants, uint8_t inkThreshold) {
  if (slants.size() < kSlantTableSize || p.stride <= 0) return false;
  const int64_t L = c.L, R = c.R, T = c.T, B = c.B;
  const int64_t mid = (T + B) / 2;
  // Kept as int: a threshold of 250 gives 260, which no pixel reaches, where a byte would wrap
  // round to a small value.
  const int dark = inkThreshold + kStrokeDarker;
  std::vector<std::array<int64_t, 2>> best, pts;
  // l is the column where the line meets the middle row. It may lie outside the cell, because a
  // leaning line can still cut through a corner.
  const int64_t lEnd = std::min(R + (R - L), p.stride - 1);
  for (int64_t l = std::max<int64_t>(0, L - (R - L)); l < lEnd; ++l)
    for (int i = 0; i < kBreakSlants; ++i) {
      // The low end must lie left of R - 5 and the top end right of L + 5. For columns 100 .. 140
      // and slant 0 (offsets -12 and 12) this admits l from 94 to 146.
      if (!(l + dxOf(slants, i, 25) < R - kEdge && L + kEdge < l + dxOf(slants, i, -25))) continue;
      pts.clear();
      for (int j = -25; j <= 25; ++j) {
        // At most 25 rows on either side of the middle are read, so a taller cell is searched only
        // in its middle part.
        const int64_t y = mid + j;
        if (y < T) continue;
        if (y > B) break;
        if (y < 0 || y >= p.rows) continue;
        const int64_t cx = l + dxOf(slants, i, j);
        // Three columns per row let a stroke that strays one pixel from the ideal line still
        // gather points.
        for (int64_t x = cx - 1; x <= cx + 1; ++x)
          if (x >= L && x <= R && x >= 0 && x < p.stride && p.gray[y * p.stride + x] >= dark)
            pts.push_back({x - L, y - T});
      }
      if (pts.size() > best.size()) best = pts;
    }
  return best.size() > kLinePoints && strokeOf(best);
}

void pieDetetion(BoundedQueue<pieDetetionChanInfo>& reply, const std::vector<BreakCell>& cells,
                 const std::vector<float>& scores, const std::vector<std::string>& chars, int64_t band,
                 const std::vector<int64_t>& bounds, const BreakDetector& detect) {
  pieDetetionChanInfo out;
  out.idx = band;
  const size_t first = static_cast<size_t>(bounds[static_cast<size_t>(band)]);
  const size_t end = static_cast<size_t>(bounds[static_cast<size_t>(band) + 1]);
  // After a fault the detector is no longer called, but the loop runs on so that the reply's lists
  // keep one entry per cell.
  bool failed = false;
  for (size_t k = first; k < end; ++k) {
    const BreakCell& c = cells[k];
    for (int64_t v : {c.page, c.L, c.R, c.T, c.B}) out.pageDetail.push_back(v);
    out.pageScore.push_back(k < scores.size() ? scores[k] : 0.0f);
    out.info.push_back(k < chars.size() ? chars[k] : std::string());
    bool stroke = false;
    if (!failed && c.onPage && c.L <= c.R && c.T <= c.B) {
      try {
        stroke = detect(c);
      } catch (const std::exception& e) {
        Println("sentence breaks: band", band, "cell", k, "fault:", e.what(), ": the band's remaining cells unmarked");
        failed = true;
      } catch (...) {
        Println("sentence breaks: band", band, "cell", k, "fault: the band's remaining cells unmarked");
        failed = true;
      }
    }
    out.recVector.push_back(stroke ? 1 : 0);
  }
  reply.put(std::move(out));
}

void sentenceBreakJudge(const QuestionInputs& q, SubjectResultInfo& result, const BreakDetector* detect) {
  const subAxisInfo& sub = q.sub;
  const PicCorrectResult& pc = q.pages.corrected;
  result.GridDetail = List<JudgeGridInfo>::made();
  result.RecResult = List<int64_t>::made();
  result.RedMark = List<MarkInfo>::made();
  const size_t n = sub.subGridAxis.size() / 5;
  // This must precede the split into bands: without cells, bands would be 0 and the bounds would
  // divide by zero.
  if (n == 0) return;

  const std::map<int, PageShift> shifts = pageShifts(q.model, pc.Start);
  std::vector<BreakCell> cells(n);
  for (size_t k = 0; k < n; ++k) {
    const int64_t* a = sub.subGridAxis.data() + 5 * k;
    const int page = pageKey(a[0]);
    auto s = shifts.find(page);
    BreakCell& c = cells[k];
    c.page = a[0];
    const PageShift shift = s == shifts.end() ? PageShift{} : s->second;
    c.L = a[1] - shift.dx;
    c.R = a[3] - shift.dx;
    c.T = a[2] - shift.dy;
    c.B = a[4] - shift.dy;
    // The search needs the darkness matrix and judgedRectangle gets the page log, so a cell
    // lacking either, or the shift, is neither searched nor given a rectangle.
    c.onPage = s != shifts.end() && pc.GrayMatrixEliminate.count(page) != 0 && pc.ops.pageOpsPara.count(page) != 0;
    if (!c.onPage)
      Println("题目", q.number, "break cell", k, "on page", a[0], "which the sheet does not have: not judged");
  }
  if (sub.subAnswer.size() < n)
    Println("题目", q.number, n, "break cells but", sub.subAnswer.size(), "scores: the rest score 0");
  std::vector<float> scores;
  for (int64_t v : sub.subAnswer) scores.push_back(static_cast<float>(v));

  const std::vector<int64_t> slants = gridGen();
  std::map<int, BreakPage> pages;
  for (const auto& [page, gray] : pc.GrayMatrixEliminate) {
    const int64_t S = rowStride(JudgeContext{pc.GrayMatrixEliminate, pc.Range, pc.ops, {}}, page);
    // A page with no usable stride gets no view; the search then finds none and leaves its cells
    // unmarked.
    if (S > 0) pages[page] = BreakPage{gray.data(), S, static_cast<int64_t>(gray.size()) / S};
  }
  const uint8_t ink = q.inkThreshold;
  const BreakDetector search = [&](const BreakCell& c) {
    auto p = pages.find(pageKey(c.page));
    return p != pages.end() && breakStroke(p->second, c, slants, ink);
  };
  const BreakDetector& use = detect != nullptr ? *detect : search;

  const int most = q.context.multiCaseNum.get();
  // No more bands than cells, so no band is empty. Ten cells in four bands give the bounds 0, 2,
  // 5, 7, 10.
  const size_t bands = std::min<size_t>(static_cast<size_t>(std::max(most, 1)), n);
  std::vector<int64_t> bounds(bands + 1);
  for (size_t i = 0; i <= bands; ++i) bounds[i] = static_cast<int64_t>(n * i / bands);
  // Replies are taken only after runParallel, so the queue needs room for one per band; its
  // capacity is never below bands.
  BoundedQueue<pieDetetionChanInfo> reply(static_cast<size_t>(std::max(most, 1)));
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < bands; ++i)
    jobs.push_back([&, i] { pieDetetion(reply, cells, scores, sub.subInfo, static_cast<int64_t>(i), bounds, use); });
  runParallel(jobs);

  std::vector<std::optional<pieDetetionChanInfo>> filed(bands);
  for (size_t i = 0; i < bands; ++i) {
    std::optional<pieDetetionChanInfo> r = reply.tryTake();
    if (!r) break;
    if (r->idx >= 0 && static_cast<size_t>(r->idx) < bands) filed[static_cast<size_t>(r->idx)] = std::move(r);
  }
  for (size_t i = 0; i < bands; ++i) {
    const size_t first = static_cast<size_t>(bounds[i]);
    for (size_t k = first; k < static_cast<size_t>(bounds[i + 1]); ++k) {
      const BreakCell& c = cells[k];
      const size_t at = k - first;
      // Without a reply the cell still gets its entry and its score from the layout, but no mark.
      const bool haveReply = filed[i] && at < filed[i]->recVector.size();
      const float score = haveReply ? filed[i]->pageScore[at] : (k < scores.size() ? scores[k] : 0.0f);
      JudgeGridInfo entry;
      entry.Score = score;
      if (c.onPage) {
        const auto r = judgedRectangle(pc.ops, pageKey(c.page), c.L, c.T, c.R, c.B);
        entry.GridRange = List<int64_t>(std::vector<int64_t>{r[0], r[1], r[2], r[3], r[4], r[4]});
        if (haveReply && filed[i]->recVector[at] == 1) {
          // k counts through the whole question, not the band, so it also indexes GridDetail.
          result.RecResult.push_back(static_cast<int64_t>(k));
          // The mark sits at the rectangle's centre: x 100 and width 21 give 100 + 20 / 2 = 110. A
          // score of 0 still counts as right.
          result.RedMark.push_back(
              markOf(score >= 0 ? MarkRight : MarkWrong, r[0], r[1] + (r[3] - 1) / 2, r[2] + (r[4] - 1) / 2));
        }
      }
      result.GridDetail.push_back(std::move(entry));
    }
  }
}

void wenYanWenJudgeCase(const QuestionInputs& q, SubjectResultInfo& result) { sentenceBreakJudge(q, result, nullptr); }

}  // namespace pw
