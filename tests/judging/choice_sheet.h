// A one-page sheet drawn in the test: white paper with filled cells, a page shift of
// (6, 4) between layout and corrected page, and a log saying the page came from picture 1
// moved by (100, 50). So a layout cell [x1, y1, x2, y2] comes back as the judged rectangle
// [1, x1 - 6 + 100, y1 - 4 + 50, x2 - x1 + 1, y2 - y1 + 1].
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "judge_context.h"
#include "layout.h"
#include "result_info.h"

namespace choicetest {

constexpr int64_t kDx = 6, kDy = 4;
constexpr int64_t kSrcX = 100, kSrcY = 50;
constexpr int64_t kPicture = 1;

// How a cell is marked, in the cell's own pixels.
enum class Fill {
  None,
  Full,     // the whole cell
  Partial,  // the top half of the cell
  Thin,     // a tick two pixels thick
  Faint,    // a smudge of three rows, under the marking count
};

struct Sheet {
  int64_t width, height;
  std::map<int, pw::GrayMatrix> pictures;
  std::map<int, pw::PageSize> range;
  pw::PageOpLog ops;
  std::map<int, pw::PageShift> shift;

  Sheet(int64_t w, int64_t h)
      : width(w),
        height(h),
        pictures{{0, pw::GrayMatrix(static_cast<size_t>(w * h), 0)}},
        range{{0, pw::PageSize{static_cast<float>(w), static_cast<float>(h)}}},
        shift{{0, pw::PageShift{kDx, kDy}}} {
    pw::appendPageOp(ops, 0, pw::kTranslationOp, {static_cast<float>(kPicture), kSrcX, kSrcY});
  }

  pw::JudgeContext context() const { return pw::JudgeContext{pictures, range, ops, shift}; }

  // Darkens the layout rectangle x0..x1 by y0..y1 (inclusive) of page 0.
  void ink(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t v = 220) {
    pw::GrayMatrix& px = pictures[0];
    for (int64_t y = y0 - kDy; y <= y1 - kDy; ++y)
      for (int64_t x = x0 - kDx; x <= x1 - kDx; ++x) px[static_cast<size_t>(y * width + x)] = v;
  }

  // Marks the layout cell [x1, y1, x2, y2] the given way.
  void mark(const std::array<int64_t, 4>& c, Fill f) {
    const int64_t cellH = c[3] - c[1] + 1;
    switch (f) {
      case Fill::None:
        break;
      case Fill::Full:
        ink(c[0], c[1], c[2], c[3]);
        break;
      case Fill::Partial:
        ink(c[0], c[1], c[2], c[1] + cellH / 2 - 1);
        break;
      case Fill::Thin:
        ink(c[0] + 2, c[1] + 5, c[2] - 2, c[1] + 6);
        break;
      case Fill::Faint:
        ink(c[0], c[1] + 4, c[0] + 17, c[1] + 6);
        break;
    }
  }
};

// The judged rectangle the sheet gives a layout cell.
inline std::array<int64_t, 5> judged(const std::array<int64_t, 4>& c) {
  return {kPicture, c[0] - kDx + kSrcX, c[1] - kDy + kSrcY, c[2] - c[0] + 1, c[3] - c[1] + 1};
}

// The mark position at the centre of a judged rectangle.
inline std::array<int64_t, 2> centre(const std::array<int64_t, 5>& r) {
  return {r[1] + (r[3] - 1) / 2, r[2] + (r[4] - 1) / 2};
}

}  // namespace choicetest
