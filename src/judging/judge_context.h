// What the judging task of one question hands to the question's judge, and the page rules
// every judge shares: the page shift, the row stride, the picture index and the judged
// rectangle (a corrected-page rectangle mapped back into source-picture pixels).
//
// A judge gets, besides the question's subAxisInfo and its SubjectResultInfo to fill:
//   - per page, the corrected darkness picture it measures on (the choice and grid-in
//     judges measure on GrayMatrixEliminate), the page's size (Range), its PageOpLog and
//     its page shift;
//   - the ink threshold of the sheet's fill measures.
// The maps are the sheet's, shared read-only by all judging tasks; the context only refers
// to them, so they must outlive the judging.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "geometry.h"
#include "log.h"
#include "model_tables.h"
#include "types.h"

namespace pw {

// Darkness from which a pixel counts as ink in every fill measure of a sheet.
constexpr uint8_t kInkThreshold = 80;

// A layout point (x, y) of a page lies at (x - dx, y - dy) on the corrected page.
struct PageShift {
  int64_t dx = 0;
  int64_t dy = 0;
};

struct JudgeContext {
  const std::map<int, GrayMatrix>& pictures;  // the pictures the judge measures, by page
  const std::map<int, PageSize>& range;       // corrected page sizes (Range), by page
  const PageOpLog& ops;                       // the pages' logs back to the scanned sides
  std::map<int, PageShift> shift;             // page shifts, by page
  uint8_t inkThreshold = kInkThreshold;
};

// The page shift of every page that has both a model start point and a Start:
// (dx, dy) = model_startPoint[p][0] - Start[p].
inline std::map<int, PageShift> pageShifts(const HwModelInfo& model,
                                           const std::map<int, std::array<int64_t, 2>>& start) {
  std::map<int, PageShift> out;
  for (const auto& [page, s] : start) {
    auto pageIt = model.model_startPoint.find(page);
    if (pageIt == model.model_startPoint.end()) continue;
    auto first = pageIt->second.find(0);
    if (first == pageIt->second.end()) continue;
    out[page] = PageShift{static_cast<int64_t>(first->second[0]) - s[0], static_cast<int64_t>(first->second[1]) - s[1]};
  }
  return out;
}

// A layout page number as a key of the page maps; -1 (no page) when it is not an int.
inline int pageKey(int64_t page) {
  return page >= 0 && page <= std::numeric_limits<int>::max() ? static_cast<int>(page) : -1;
}

// Row stride of a page's pictures: its width, trunc(width + 0.5); 0 for an unknown page.
inline int64_t rowStride(const JudgeContext& ctx, int page) {
  auto it = ctx.range.find(page);
  if (it == ctx.range.end()) return 0;
  const float w = it->second.W + 0.5f;
  if (!std::isfinite(w) || w < 0 || w >= 9.2e18f) return 0;
  return static_cast<int64_t>(w);
}

// The page's shift; (0, 0) with a log line when the page has none.
inline PageShift pageShiftOf(const JudgeContext& ctx, int page) {
  auto it = ctx.shift.find(page);
  if (it != ctx.shift.end()) return it->second;
  Println("judging: page", page, "has no page shift");
  return PageShift{};
}

// The scanned side a page comes from: parameter 0 of the last step of its log, truncated;
// 0 when the page has no logged step.
inline int64_t pictureIndex(const PageOpLog& ops, int page) {
  auto paras = ops.pageOpsPara.find(page);
  if (paras == ops.pageOpsPara.end() || paras->second.empty()) return 0;
  auto last = paras->second.find(static_cast<int>(paras->second.size()) - 1);
  if (last == paras->second.end() || last->second.empty()) return 0;
  const float v = last->second[0];
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18f) return 0;
  return static_cast<int64_t>(v);
}

// The judged rectangle of the corrected-page rectangle x1..x2 by y1..y2 of a page:
// [picture index, least x, least y, largest x - least x + 1, largest y - least y + 1] of
// its four corners mapped back to the scanned side.
inline std::array<int64_t, 5> judgedRectangle(const PageOpLog& ops, int page, int64_t x1, int64_t y1, int64_t x2,
                                              int64_t y2) {
  static const std::map<int, int64_t> noModes;
  static const std::map<int, std::vector<float>> noParas;
  auto modes = ops.pageOpsMode.find(page);
  auto paras = ops.pageOpsPara.find(page);
  const auto& m = modes == ops.pageOpsMode.end() ? noModes : modes->second;
  const auto& p = paras == ops.pageOpsPara.end() ? noParas : paras->second;
  const int64_t corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  int64_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  for (int k = 0; k < 4; ++k) {
    int64_t x = 0, y = 0;
    if (pointRecover(static_cast<float>(corners[k][0]), static_cast<float>(corners[k][1]), m, p, x, y) != 0) {
      Println("judging: corner", corners[k][0], corners[k][1], "of page", page, "has no place on its picture");
      x = y = 0;
    }
    if (k == 0 || x < xmin) xmin = x;
    if (k == 0 || x > xmax) xmax = x;
    if (k == 0 || y < ymin) ymin = y;
    if (k == 0 || y > ymax) ymax = y;
  }
  return {pictureIndex(ops, page), xmin, ymin, xmax - xmin + 1, ymax - ymin + 1};
}

}  // namespace pw
