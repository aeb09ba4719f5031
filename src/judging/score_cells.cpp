/*
 * Measures how strongly the score cells of a question are marked and turns the strongest cell into
 * a score. A cell is five numbers, the page and two opposite corners; it is shifted onto its
 * corrected page, clipped, and measured by connected red strokes or by a count of dark pixels.
 * measureRun holds what both measures share: placing, choosing the largest and making the entries.
 * The judges at the end pick the pen, derive a height limit from the model's feature points, split
 * the cells into groups where asked and add up the score.
 */
#include "score_cells.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "bands.h"
#include "judge_context.h"
#include "log.h"

namespace pw {

namespace {

// Border lines of the stroke analysis: four rows at the top and at the bottom, three
// columns at the left and at the right.
constexpr int64_t kBorderRows = 4;
constexpr int64_t kBorderCols = 3;
// Fourteen counters in a fixed order: 0 to 3 for the top rows, 4 to 7 for the bottom rows, 8 to 10
// for the left columns and 11 to 13 for the right ones. The slot arithmetic in redMarkDetect
// depends on this order.
constexpr int kBorderLines = 2 * kBorderRows + 2 * kBorderCols;
// A component whose red points span less than this in x (and less than the height limit
// in y) is a narrow line, not a mark.
constexpr int64_t kNarrowSpan = 5;
// Any-pen margins: columns left out at the left and right, rows at the top and bottom.
constexpr int64_t kAnyPenCols = 3;
constexpr int64_t kAnyPenRows = 2;
// Content-height margins: a feature point counts strictly inside the cell less these.
constexpr int64_t kContentRows = 2;
constexpr int64_t kContentCols = 3;
// The score of the praise cell of a NormalJudge question.
constexpr float kPraiseScore = 1000;

// Saturates where a plain subtraction would overflow, which is undefined for signed integers. Only
// a positive b can push the result below the range and only a negative b above it, so the sign of
// b names the end to stop at.
int64_t sub64(int64_t a, int64_t b) {
  int64_t out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// A cell placed on its corrected page, or not placed (its page is missing from the sheet).
struct PlacedCell {
  bool placed = false;
  int page = -1;
  // Ordered so that x0 <= x1 and y0 <= y1, but not clipped: a cell may reach past the page edge.
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  // Pixels per page row, the step from one row to the next in the gray and red matrices.
  int64_t rowWidth = 0;
};

// entryOf maps the rectangle back through the page's operation log, so a page without one cannot
// carry a placed cell.
bool hasLog(const PageOpLog& ops, int page) {
  auto m = ops.pageOpsMode.find(page);
  return m != ops.pageOpsMode.end() && !m->second.empty() && ops.pageOpsPara.count(page) != 0;
}

// Rounds the width to the nearest pixel, 2479.6 to 2480, and returns 0 for a width that cannot be
// used. The upper bound keeps the cast within the range of int64_t.
int64_t rowWidthOf(const std::map<int, PageSize>& range, int page) {
  auto it = range.find(page);
  if (it == range.end()) return 0;
  const float w = it->second.W + 0.5f;
  if (!std::isfinite(w) || w < 1 || w >= 9.2e18f) return 0;
  return static_cast<int64_t>(w);
}

// c points at five numbers: page, x, y, x, y. The page must have a shift, a width, a gray matrix
// and a log, and a red matrix when needRed is set; otherwise placed stays false. The shift is
// subtracted from both corners, so x values of 112 and 152 with a dx of 12 become 100 and 140.
PlacedCell placeCell(const ScoreCellPages& pages, const std::map<int, PageShift>& shifts, const int64_t* c,
                     bool needRed) {
  PlacedCell out;
  out.page = pageKey(c[0]);
  auto s = shifts.find(out.page);
  out.rowWidth = rowWidthOf(pages.range, out.page);
  if (s == shifts.end() || out.rowWidth < 1 || pages.gray.count(out.page) == 0 ||
      (needRed && pages.red.count(out.page) == 0) || !hasLog(pages.ops, out.page)) {
    return out;
  }
  const int64_t ax = sub64(c[1], s->second.dx), bx = sub64(c[3], s->second.dx);
  const int64_t ay = sub64(c[2], s->second.dy), by = sub64(c[4], s->second.dy);
  // The layout may give the corners in either order, while clipping and measuring need the smaller
  // one first.
  out.x0 = std::min(ax, bx);
  out.x1 = std::max(ax, bx);
  out.y0 = std::min(ay, by);
  out.y1 = std::max(ay, by);
  out.placed = true;
  return out;
}

// The scanned part x0 <= x < x1, y0 <= y < y1 of a page `rowWidth` wide and `rows` high.
struct Clip {
  int64_t xs = 0, xe = 0, ys = 0, ye = 0;
  bool empty() const { return xs >= xe || ys >= ye; }
};

// Ends are exclusive. A cell from -5 to 20 is cut to 0 to 20, and one wholly off the page ends up
// with its start at or past its end, which empty() reports.
Clip clipTo(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t rowWidth, int64_t rows) {
  Clip c;
  c.xs = std::max<int64_t>(x0, 0);
  c.xe = std::min<int64_t>(x1, rowWidth);
  c.ys = std::max<int64_t>(y0, 0);
  c.ye = std::min<int64_t>(y1, rows);
  return c;
}

// An incomplete last row is dropped: 2600 bytes at a width of 500 make 5 rows.
int64_t rowsOf(size_t bytes, int64_t rowWidth) { return rowWidth > 0 ? static_cast<int64_t>(bytes) / rowWidth : 0; }

// Does no bounds check of its own, so the rectangle must have come through clipTo with this same
// row width.
int64_t countRed(const RedMatrix& red, const Clip& c, int64_t rowWidth) {
  int64_t n = 0;
  for (int64_t y = c.ys; y < c.ye; ++y) {
    const uint8_t* row = red.data() + y * rowWidth;
    for (int64_t x = c.xs; x < c.xe; ++x) n += row[x] != 0 ? 1 : 0;
  }
  return n;
}

// A cell that was not placed still gets its score but no GridRange, since there is no page
// position to report.
JudgeGridInfo entryOf(const ScoreCellPages& pages, const PlacedCell& p, float score) {
  JudgeGridInfo g;
  g.Score = score;
  if (p.placed) {
    const std::array<int64_t, 5> r = judgedRectangle(pages.ops, p.page, p.x0, p.y0, p.x1, p.y1);
    g.GridRange = List<int64_t>(std::vector<int64_t>(r.begin(), r.end()));
  }
  return g;
}

// Steps shared by both measures: the cells of the run placed, measured by `measure`, the
// largest measure kept (the first of equal ones) and the entries made.
GridRunResult measureRun(const ScoreCellPages& pages, size_t n, size_t firstIdx, std::span<const int64_t> cells,
                         const std::vector<float>& scores, bool needRed,
                         const std::function<int64_t(const PlacedCell&)>& measure) {
  GridRunResult out;
  // Sized before the loop, so callers can copy n entries even when the run breaks off early.
  out.grids.resize(n);
  const std::map<int, PageShift> shifts = pageShifts(pages.model, pages.start);
  for (size_t i = 0; i < n; ++i) {
    // Cell i takes the numbers 5 * i to 5 * i + 4, so all five must be there before it is read.
    if (5 * i + 5 > cells.size()) {
      Println("score cells: run of", n, "cells holds only", cells.size() / 5);
      break;
    }
    const PlacedCell p = placeCell(pages, shifts, cells.data() + 5 * i, needRed);
    if (!p.placed) Println("score cells: cell on page", cells[5 * i], "which the sheet does not have: measures 0");
    const int64_t m = p.placed ? measure(p) : 0;
    // Strictly larger, so the first of equal cells stays. If no cell exceeds the starting
    // maxCount, maxIdx keeps its initial value.
    if (m > out.maxCount) {
      out.maxCount = m;
      out.maxIdx = static_cast<int64_t>(i);
    }
    // firstIdx shifts the lookup in scores only; maxIdx counts from the start of this run. A cell
    // past the end of the scores gets a blank entry but still competes for the largest measure.
    if (firstIdx + i < scores.size()) out.grids[i] = entryOf(pages, p, scores[firstIdx + i]);
  }
  return out;
}

// One 8-connected component of the stroke analysis, as far as its red points go.
struct Component {
  int64_t red = 0;
  // Meaningful only once a red point has been found; the fill sets all four from that first point.
  int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  std::array<int64_t, kBorderLines> onLine{};
};

}  // namespace

// ---- Content heights ----

void gridContentHeight(BoundedQueue<double>& out, const std::vector<int64_t>& cells, const HwModelInfo& model,
                       size_t pos) {
  // Exactly one value is put on either way out, even for a cell that is cut short, because
  // cellListHeightLimit counts the values it gets back.
  if (pos + 5 > cells.size()) {
    out.put(0);
    return;
  }
  const int64_t x1 = cells[pos + 1], y1 = cells[pos + 2], x2 = cells[pos + 3], y2 = cells[pos + 4];
  const int page = pageKey(cells[pos]);
  int64_t sx = 0, sy = 0;
  std::optional<FeatureSet> set;
  // The page's first start point is the origin of its feature points. Without one, no feature set
  // is looked up and the height comes out as that of an empty cell.
  auto sp = model.model_startPoint.find(page);
  if (sp != model.model_startPoint.end()) {
    auto first = sp->second.find(0);
    if (first != sp->second.end()) {
      sx = first->second[0];
      sy = first->second[1];
      set = model.Model_All.find(page);
    }
  }
  const int64_t X1 = sub64(x1, sx), X2 = sub64(x2, sx), Y1 = sub64(y1, sy), Y2 = sub64(y2, sy);
  // Started the wrong way round so that the first point found replaces both. A cell from y 100 to
  // 140 with points at 110 and 128 gives 18, while one with no point inside gives 100 - 140 = -40.
  int64_t smallest = Y2, largest = Y1;
  if (set) {
    for (size_t k = 0; k < set->size; ++k) {
      const int64_t y = set->y[k], x = set->x[k];
      if (y <= Y1 + kContentRows) continue;
      // Leaving the loop here relies on the feature points being in ascending y order; with
      // another order, later points inside the cell would be missed.
      if (y >= Y2 - kContentRows) break;
      if (x > X1 + kContentCols && x < X2 - kContentCols) {
        smallest = std::min(smallest, y);
        largest = std::max(largest, y);
      }
    }
  }
  // Subtracted as doubles, which cannot overflow the way the saturated integers could.
  out.put(static_cast<double>(largest) - static_cast<double>(smallest));
}

// Takes the middle height, the upper one for an even number, adds 3 and caps the result. Heights
// 8, 6, 11 and 9 sort to 6, 8, 9, 11; index 2 is 9, so the limit is 12. With no heights the cap
// itself is returned.
int64_t heightLimitOf(std::vector<double> heights) {
  if (heights.empty()) return kHeightLimitMax;
  std::sort(heights.begin(), heights.end());
  const double median = heights[heights.size() / 2];
  if (!std::isfinite(median) || median >= static_cast<double>(kHeightLimitMax)) return kHeightLimitMax;
  // Keeps the cast below within the range of int64_t for a hugely negative median.
  if (median <= -9.0e18) return std::numeric_limits<int64_t>::min() + 3;
  const int64_t h = static_cast<int64_t>(median);
  return h + 3 < kHeightLimitMax ? h + 3 : kHeightLimitMax;
}

// One job per cell measures the heights in parallel. They arrive in any order, which does no harm
// since heightLimitOf sorts them, but a missing value would shift the median and so ends the sheet
// with an exception.
int64_t cellListHeightLimit(const std::vector<int64_t>& modelCells, const HwModelInfo& model) {
  const size_t n = modelCells.size() / 5;
  if (n == 0) return kHeightLimitMax;
  BoundedQueue<double> heights(n);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n);
  for (size_t i = 0; i < n; ++i) jobs.emplace_back([&, i] { gridContentHeight(heights, modelCells, model, 5 * i); });
  runParallel(jobs);
  std::vector<double> got;
  got.reserve(n);
  while (auto h = heights.tryTake()) got.push_back(*h);
  if (got.size() != n) throw JudgingError("score cells: a content height task gave no value");
  return heightLimitOf(std::move(got));
}

// ---- Stroke analysis ----

int64_t redMarkDetect(const std::map<int, GrayMatrix>& gray, const std::map<int, RedMatrix>& red, int page, int64_t x0,
                      int64_t x1, int64_t y0, int64_t y1, int64_t rowWidth, int64_t redFloor, int64_t heightLimit,
                      uint8_t inkThreshold) {
  // Splits the cell into 8-connected components of ink, where ink is a gray value above the
  // threshold or a red point. Red pieces joined by dark ink therefore form one component, although
  // red points alone are counted. Components that pass the filters at the end add their reduced
  // count to the measure.
  auto g = gray.find(page);
  auto r = red.find(page);
  if (g == gray.end() || r == red.end() || rowWidth < 1) return 0;
  const GrayMatrix& G = g->second;
  const RedMatrix& R = r->second;
  // The shorter of the two matrices sets the row count, so one index is valid in both.
  const Clip c = clipTo(x0, x1, y0, y1, rowWidth, rowsOf(std::min(G.size(), R.size()), rowWidth));
  if (c.empty()) return 0;
  const int64_t w = c.xe - c.xs, h = c.ye - c.ys;
  // 0 no ink, 1 ink not yet reached, 2 reached.
  std::vector<uint8_t> state(static_cast<size_t>(w * h), 0);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>((c.ys + y) * rowWidth + c.xs + x);
      state[static_cast<size_t>(y * w + x)] = (G[at] > inkThreshold || R[at] != 0) ? 1 : 0;
    }

  // The border lines a red point lies on (a corner point lies on a row and a column).
  auto lines = [&](int64_t x, int64_t y, Component& k) {
    // Distances are taken from the cell's own edges and not from the clipped ones, so the page
    // edge is not mistaken for a cell border where a cell is cut off.
    if (y - y0 >= 0 && y - y0 < kBorderRows) ++k.onLine[static_cast<size_t>(y - y0)];
    if (y - (y1 - kBorderRows + 1) >= 0 && y - (y1 - kBorderRows + 1) < kBorderRows)
      ++k.onLine[static_cast<size_t>(kBorderRows + y - (y1 - kBorderRows + 1))];
    if (x - x0 >= 0 && x - x0 < kBorderCols) ++k.onLine[static_cast<size_t>(2 * kBorderRows + x - x0)];
    if (x - (x1 - kBorderCols + 1) >= 0 && x - (x1 - kBorderCols + 1) < kBorderCols)
      ++k.onLine[static_cast<size_t>(2 * kBorderRows + kBorderCols + x - (x1 - kBorderCols + 1))];
  };

  int64_t measure = 0;
  std::vector<int64_t> stack;
  for (int64_t sy = 0; sy < h; ++sy) {
    for (int64_t sx = 0; sx < w; ++sx) {
      if (state[static_cast<size_t>(sy * w + sx)] != 1) continue;
      Component k;
      bool anyRed = false;
      // A pixel is marked reached when it is pushed, not when it is popped, so it enters the stack
      // at most once.
      state[static_cast<size_t>(sy * w + sx)] = 2;
      stack.assign(1, sy * w + sx);
      // An explicit stack instead of recursion, so a large blot cannot exhaust the call stack.
      while (!stack.empty()) {
        const int64_t at = stack.back();
        stack.pop_back();
        const int64_t ly = at / w, lx = at % w;
        const int64_t x = c.xs + lx, y = c.ys + ly;
        if (R[static_cast<size_t>(y * rowWidth + x)] != 0) {
          // Dark points that are not red leave the box alone, so the span measured below is that
          // of the red part.
          if (!anyRed) {
            k.minX = k.maxX = x;
            k.minY = k.maxY = y;
            anyRed = true;
          }
          ++k.red;
          k.minX = std::min(k.minX, x);
          k.maxX = std::max(k.maxX, x);
          k.minY = std::min(k.minY, y);
          k.maxY = std::max(k.maxY, y);
          lines(x, y, k);
        }
        // Visits the pixel's neighbours inside the clipped cell. The pixel itself is met as well,
        // but it is already marked 2 and is passed over.
        for (int64_t dy = -1; dy <= 1; ++dy) {
          const int64_t ny = ly + dy;
          if (ny < 0 || ny >= h) continue;
          for (int64_t dx = -1; dx <= 1; ++dx) {
            const int64_t nx = lx + dx;
            if (nx < 0 || nx >= w) continue;
            uint8_t& s = state[static_cast<size_t>(ny * w + nx)];
            if (s != 1) continue;
            s = 2;
            stack.push_back(ny * w + nx);
          }
        }
      }
      // Too few red points in total; the border discount below can only lower the count further.
      if (k.red <= redFloor) continue;
      int64_t count = k.red;
      // Red points on one border line together count as a single point, so a stroke running along
      // the border adds little. Of 50 red points with 30 in one top row, 50 - 29 = 21 remain. A
      // corner point lies on two lines and may be discounted in both.
      for (int64_t n : k.onLine)
        if (n > 0) count -= n - 1;
      // A discounted count equal to the floor passes, unlike the raw count above, which must
      // exceed it.
      if (count < redFloor) continue;
      // Both spans must be small for a component to be dropped. With a height limit of 12, a red
      // line spanning 3 by 9 is left out, while one spanning 3 by 14 counts.
      if (k.maxX - k.minX < kNarrowSpan && k.maxY - k.minY < heightLimit) continue;
      measure += count;
    }
  }
  return measure;
}

// ---- The measures ----

GridRunResult gridCheck(const ScoreCellPages& pages, size_t n, int64_t redFloor, int64_t heightLimit, size_t firstIdx,
                        uint8_t inkThreshold, std::span<const int64_t> cells, const std::vector<float>& scores) {
  // A component cannot hold more red than its whole cell, so a cell at or below the floor is
  // settled by the plain count and the costlier fill is skipped.
  return measureRun(pages, n, firstIdx, cells, scores, true, [&](const PlacedCell& p) -> int64_t {
    const GrayMatrix& G = pages.gray.at(p.page);
    const RedMatrix& R = pages.red.at(p.page);
    const Clip c = clipTo(p.x0, p.x1, p.y0, p.y1, p.rowWidth, rowsOf(std::min(G.size(), R.size()), p.rowWidth));
    if (c.empty() || countRed(R, c, p.rowWidth) <= redFloor) return 0;
    return redMarkDetect(pages.gray, pages.red, p.page, p.x0, p.x1, p.y0, p.y1, p.rowWidth, redFloor, heightLimit,
                         inkThreshold);
  });
}

GridRunResult gridCheckAnyPen(const ScoreCellPages& pages, size_t n, size_t firstIdx, uint8_t inkThreshold,
                              std::span<const int64_t> cells, const std::vector<float>& scores) {
  // Works on the gray page alone, so a page without a red matrix can still be measured. There is
  // no floor and no stroke analysis: each pixel above the threshold adds one.
  return measureRun(pages, n, firstIdx, cells, scores, false, [&](const PlacedCell& p) -> int64_t {
    const GrayMatrix& G = pages.gray.at(p.page);
    // The margins keep the cell's edge out of the count: a cell from 100 to 140 in x and 200 to
    // 230 in y is counted from 103 to 137 and 202 to 228. A cell too small for its margins gives
    // an empty range and measures 0.
    const Clip c = clipTo(p.x0 + kAnyPenCols, p.x1 - kAnyPenCols, p.y0 + kAnyPenRows, p.y1 - kAnyPenRows, p.rowWidth,
                          rowsOf(G.size(), p.rowWidth));
    int64_t dark = 0;
    for (int64_t y = c.ys; y < c.ye; ++y) {
      const uint8_t* row = G.data() + y * p.rowWidth;
      for (int64_t x = c.xs; x < c.xe; ++x) dark += row[x] > inkThreshold ? 1 : 0;
    }
    return dark;
  });
}

// ---- Score groups ----

ScoreGroups findScoreGroups(size_t cellCount, const std::vector<float>& scores) {
  // A group is recognised by a cell scored 0 whose next cell scores 10, 1 or 0.5. A units group
  // found at cell 3 runs to cell 12, or to the last cell if that comes sooner, and a halves group
  // is two cells. A later pair of the same kind replaces an earlier one.
  ScoreGroups g;
  const size_t n = std::min(cellCount, scores.size());
  const int64_t last = static_cast<int64_t>(cellCount) - 1;
  // Written as i + 1 < n because n - 1 would wrap round for an empty list.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (scores[i] != 0) continue;
    const int64_t at = static_cast<int64_t>(i);
    if (scores[i + 1] == 10)
      g.tens = {at, last};
    else if (scores[i + 1] == 1)
      g.units = {at, std::min<int64_t>(at + 9, last)};
    else if (scores[i + 1] == 0.5f)
      g.halves = {at, at + 1};
  }
  return g;
}

// ---- The judges ----

namespace {

// None stands for a pen mode other than 0 and 1; score cells are then not measured at all.
enum class Pen { Red, Any, None };

Pen penOf(const SystemConstantInfo& c) {
  return c.RedPenMode == 0 ? Pen::Red : c.RedPenMode == 1 ? Pen::Any : Pen::None;
}

ScoreCellPages pagesOf(const QuestionInputs& q) {
  const PicCorrectResult& c = q.pages.corrected;
  return ScoreCellPages{c.GrayMatrix, c.RedMatrix, c.Range, c.Start, q.model, c.ops};
}

MarkInfo markNone() {
  MarkInfo m;
  m.XYPosition = List<int64_t>::made();
  return m;
}

// An index outside the list, negative ones included, scores 0, so a run's maxIdx can be passed in
// without a test.
float scoreAt(const std::vector<float>& scores, int64_t i) {
  return i >= 0 && static_cast<size_t>(i) < scores.size() ? scores[static_cast<size_t>(i)] : 0.0f;
}

// The largest score of the first n cells, 0 when none is above 0.
float largestScore(const std::vector<float>& scores, size_t n) {
  float best = 0;
  for (size_t i = 0; i < n && i < scores.size(); ++i) best = std::max(best, scores[i]);
  return best;
}

// The question as the paper key's own layout holds it (model-page pixels), or null.
const subAxisInfo* keyQuestion(const QuestionInputs& q) {
  auto a = q.para.HwAxisDB.find(q.paperKey);
  if (a == q.para.HwAxisDB.end() || !a->second) return nullptr;
  auto s = a->second->SubAxisDB.find(q.number);
  return s == a->second->SubAxisDB.end() ? nullptr : &s->second;
}

// The height limit of n cells from their model-page cells; 16 when the paper key's layout
// does not hold them.
int64_t limitOf(const QuestionInputs& q, const std::vector<int64_t>* modelCells, size_t n) {
  // The count must agree because the limit has to come from the same cells that are judged.
  if (modelCells == nullptr || modelCells->size() / 5 != n) {
    Println("题目", q.number, "score cells: the paper's layout does not hold these", n, "cells: height limit",
            kHeightLimitMax);
    return kHeightLimitMax;
  }
  return cellListHeightLimit(*modelCells, q.model);
}

void checkScores(const QuestionInputs& q, size_t cells, size_t scores) {
  if (cells != scores)
    Println("题目", q.number, "score cells:", cells, "cells but", scores, "scores: cells past the scores score 0");
}

GridRunResult runOf(const ScoreCellPages& pages, Pen pen, const QuestionInputs& q, const std::vector<int64_t>& cells,
                    size_t first, size_t count, const std::vector<float>& scores, int64_t limit) {
  // The span starts at the run's first cell, while first is still passed on so that scores are
  // looked up by position in the whole list.
  const std::span<const int64_t> run(cells.data() + 5 * first, 5 * count);
  if (pen == Pen::Red) return gridCheck(pages, count, kRedFloor, limit, first, q.inkThreshold, run, scores);
  return gridCheckAnyPen(pages, count, first, q.inkThreshold, run, scores);
}

// Judges one list of n > 0 cells (a HandJudge question or one sub-question): writes its
// entries and recognised positions and adds its score to `score`, capped at `cap` in group
// mode.
void judgeCellList(const QuestionInputs& q, const ScoreCellPages& pages, Pen pen, const std::vector<int64_t>& cells,
                   const std::vector<float>& scores, bool groups, int64_t limit, float cap,
                   List<JudgeGridInfo>& entries, List<int64_t>& rec, float& score) {
  // Entries stay blank, no position is recorded and the score is unchanged.
  if (pen == Pen::None) return;
  const size_t n = cells.size() / 5;
  if (!groups) {
    const GridRunResult run = runOf(pages, pen, q, cells, 0, n, scores, limit);
    for (size_t i = 0; i < n; ++i) entries[i] = run.grids[i];
    // In red mode a list without a marked cell earns its largest score, and no position is
    // recorded: with scores 0, 2 and 5 an untouched list gives 5, a mark on the middle cell gives
    // 2. In any-pen mode the darkest cell is taken without a threshold.
    if (pen == Pen::Any || run.maxCount >= kMarkedThreshold) {
      rec.push_back(run.maxIdx);
      score += scoreAt(scores, run.maxIdx);
    } else {
      score += largestScore(scores, n);
    }
    return;
  }
  const ScoreGroups g = findScoreGroups(n, scores);
  // Each group that was found adds the score of its strongest cell. Unlike a plain list, a group
  // without a red mark adds nothing.
  for (const std::array<int64_t, 2>& group : {g.tens, g.units, g.halves}) {
    // A negative start means that the scores hold no such group.
    if (group[0] < 0) continue;
    const size_t first = static_cast<size_t>(group[0]);
    const size_t count = static_cast<size_t>(group[1] - group[0] + 1);
    const GridRunResult run = runOf(pages, pen, q, cells, first, count, scores, limit);
    for (size_t k = 0; k < count; ++k) entries[first + k] = run.grids[k];
    if (pen == Pen::Any || run.maxCount >= kMarkedThreshold) {
      // maxIdx counts from the group's first cell: a group starting at 3 with maxIdx 4 means cell
      // 7 of the list.
      const int64_t at = group[0] + run.maxIdx;
      rec.push_back(at);
      score += scoreAt(scores, at);
    }
  }
  // The cap applies to the running total, which for a multi-grid question already holds what
  // earlier sub-questions added.
  if (score > cap) score = cap;
}

bool groupMode(const std::vector<int64_t>& scoreVersion) { return scoreVersion.size() == 1 && scoreVersion[0] == 1; }

}  // namespace

// Adds to the ScoreResult the record comes with. A question without cells returns early with empty
// lists, no RedMark entry and no change to the score.
void handJudgeCase(const QuestionInputs& q, SubjectResultInfo& result) {
  const subAxisInfo& sub = q.sub;
  const size_t n = sub.subGridAxis.size() / 5;
  result.GridDetail = List<JudgeGridInfo>::made();
  result.GridDetail.resize(n);
  result.RecResult = List<int64_t>::made();
  if (n == 0) return;
  checkScores(q, n, sub.subGridScore.size());
  const subAxisInfo* key = keyQuestion(q);
  // The judged cells come from q.sub, but the limit needs the cells of the paper key's own layout,
  // because they are compared with feature points of the model page.
  const int64_t limit = limitOf(q, key != nullptr ? &key->subGridAxis : nullptr, n);
  judgeCellList(q, pagesOf(q), penOf(q.constant), sub.subGridAxis, sub.subGridScore, groupMode(sub.scoreVersion), limit,
                sub.subScore, result.GridDetail, result.RecResult, result.ScoreResult);
  result.RedMark.push_back(markNone());
}

// Judges each sub-question as a cell list of its own, with its own scores, mode and height limit,
// and lets them all add to one ScoreResult. A sub-question without cells still gets its empty
// rows, so row i of both result lists belongs to sub-question i.
void handJudgeMultiGridCase(const QuestionInputs& q, SubjectResultInfo& result) {
  const subAxisInfo& sub = q.sub;
  const size_t m = sub.subCheckCellsAxis.size();
  result.SubGridDetail = List<List<JudgeGridInfo>>::made();
  result.SubRecResult = List<List<int64_t>>::made();
  const subAxisInfo* key = keyQuestion(q);
  const ScoreCellPages pages = pagesOf(q);
  const Pen pen = penOf(q.constant);
  static const std::vector<float> noScores;
  for (size_t i = 0; i < m; ++i) {
    const std::vector<int64_t>& cells = sub.subCheckCellsAxis[i];
    const size_t n = cells.size() / 5;
    List<JudgeGridInfo> entries = List<JudgeGridInfo>::made();
    entries.resize(n);
    List<int64_t> rec = List<int64_t>::made();
    if (i >= sub.subCheckCellsScore.size()) Println("题目", q.number, "sub-question", i, "has no score row");
    // A missing score row is replaced by an empty one; the cells are still measured, but they
    // score 0 and their entries stay blank.
    const std::vector<float>& scores = i < sub.subCheckCellsScore.size() ? sub.subCheckCellsScore[i] : noScores;
    if (i >= sub.scoreVersion.size()) Println("题目", q.number, "sub-question", i, "has no score version: plain");
    const bool groups = i < sub.scoreVersion.size() && sub.scoreVersion[i] == 1;
    if (n == 0) {
      Println("题目", q.number, "sub-question", i, "has no cells: adds 0");
    } else {
      checkScores(q, n, scores.size());
      const std::vector<int64_t>* modelCells =
          key != nullptr && i < key->subCheckCellsAxis.size() ? &key->subCheckCellsAxis[i] : nullptr;
      const int64_t limit = limitOf(q, modelCells, n);
      judgeCellList(q, pages, pen, cells, scores, groups, limit, sub.subScore, entries, rec, result.ScoreResult);
    }
    result.SubGridDetail.push_back(std::move(entries));
    result.SubRecResult.push_back(std::move(rec));
  }
  // Needed besides the cap in judgeCellList, which applies in group mode only: two plain
  // sub-questions of 4 each on a question worth 6 would otherwise give 8.
  if (result.ScoreResult > sub.subScore) result.ScoreResult = sub.subScore;
  result.RedMark.push_back(markNone());
}

// Cell 0 is a praise flag and the cells after it hold the scores, so the two parts are measured in
// separate runs and their results joined under the question's own cell numbers.
void normalJudgeCase(const QuestionInputs& q, SubjectResultInfo& result) {
  const subAxisInfo& sub = q.sub;
  const size_t n = sub.subGridAxis.size() / 5;
  result.GridDetail = List<JudgeGridInfo>::made();
  result.GridDetail.resize(n);
  result.RecResult = List<int64_t>::made();
  if (n < 2) Println("题目", q.number, "score cells:", n, "cells where a praise cell and score cells are due");
  if (n > 0) {
    checkScores(q, n, sub.subGridScore.size());
    const subAxisInfo* key = keyQuestion(q);
    const int64_t limit = limitOf(q, key != nullptr ? &key->subGridAxis : nullptr, n);
    const ScoreCellPages pages = pagesOf(q);
    // Covers whole cells only; numbers left over after the last group of five are ignored.
    const std::span<const int64_t> cells(sub.subGridAxis.data(), 5 * n);

    // The praise flag is read in red whatever the pen mode, and scores nothing.
    const GridRunResult praise =
        gridCheck(pages, 1, kRedFloor, limit, 0, q.inkThreshold, cells.subspan(0, 5), {kPraiseScore});
    result.GridDetail[0] = praise.grids[0];
    // Position 0 in RecResult stands for praise, so a list of 0 and 3 means praised, with score
    // cell 3 chosen.
    if (praise.maxCount >= kMarkedThreshold) result.RecResult.push_back(0);

    const Pen pen = penOf(q.constant);
    if (n > 1 && pen != Pen::None) {
      // The praise cell's score is dropped so that scores and cells line up again: index k in this
      // run is cell k + 1 of the question. With one score or none the list is empty.
      const std::vector<float> scores(
          sub.subGridScore.size() > 1 ? sub.subGridScore.begin() + 1 : sub.subGridScore.end(), sub.subGridScore.end());
      const GridRunResult run =
          pen == Pen::Red ? gridCheck(pages, n - 1, kRedFloor, limit, 0, q.inkThreshold, cells.subspan(5), scores)
                          : gridCheckAnyPen(pages, n - 1, 0, q.inkThreshold, cells.subspan(5), scores);
      for (size_t k = 0; k + 1 < n; ++k) result.GridDetail[k + 1] = run.grids[k];
      if (pen == Pen::Any || run.maxCount >= kMarkedThreshold) {
        // Adds back the praise cell left out of the run: maxIdx 2 is recorded as cell 3, and its
        // score is element 2 of the shortened list.
        result.RecResult.push_back(run.maxIdx + 1);
        // Assigned, not added, unlike the score of the two hand judges above.
        result.ScoreResult = scoreAt(scores, run.maxIdx);
      } else {
        // No red mark on a score cell gives the largest of their scores; the praise cell's own
        // score is not among them.
        result.ScoreResult = largestScore(scores, n - 1);
      }
    }
  }
  Println(q.number, "subjectResult.RecResult:", result.RecResult);
  result.RedMark.push_back(markNone());
}

}  // namespace pw
