// The fill measure: whether a box of a corrected page (bubble, absence box, grid cell) is
// filled. A box's cell fill value is the size of the largest 8-connected set of ink pixels
// that one fill window, slid over the box's rectangle, holds at some position; it counts
// only when it reaches the caller's marking count. Ink is never joined across positions,
// so a stroke longer than the window is measured by the part one position holds.
#pragma once

#include <cstdint>
#include <map>

#include "queue.h"
#include "types.h"

namespace pw {

// The reply of one measure: the caller's box number and rectangle unchanged (so replies
// arriving in any order can be told apart) and the cell fill value (0 when no ink set
// reaches the marking count).
struct defectGridFillChanInfo {
  int64_t idx = 0;
  int64_t pageNo = 0;
  int64_t xMin = 0;
  int64_t xMax = 0;
  int64_t yMin = 0;
  int64_t yMax = 0;
  int64_t gridValue = 0;
};

// Every caller makes a fresh reply queue of this capacity, so a direct call never waits.
constexpr size_t kFillReplyCapacity = 10;

// Ratios of the marking count.
constexpr float kFillRatioHalf = 0.5f;
constexpr float kFillRatioSixTenths = 0.6f;

// The least set size that marks a box measured with a w x h window:
// trunc(0.5 + float(w * h) * ratio), in 32-bit floats. A window without area (w or h below
// 1) would give 0, and every box, however white, would count as marked; it gets 1
// instead, which a measure with such a window (always 0) never reaches.
int64_t markingCount(int64_t w, int64_t h, float ratio);

// The cell fill value of the rectangle xMin..xMax by yMin..yMax (inclusive) of a row-major
// picture `stride` pixels wide: window positions run with the top row from yMin to
// yMax - h + 1 and the left column from xMin to xMax - w + 1. Pixels outside the picture
// (outside 0..stride-1 across or past its last whole row) are white, so a rectangle
// reaching past the page edge is measured on what lies inside. A pixel is ink when its
// darkness is at least inkTH.
int64_t gridFillValue(const GrayMatrix& picture, int64_t stride, int64_t markCount, int64_t xMin, int64_t xMax,
                      int64_t yMin, int64_t yMax, int64_t w, int64_t h, uint8_t inkTH);

// Measures one box of page pageNo of `pictures` and sends exactly one reply, also when the
// page is missing, the stride is unusable or the window has no area (each logged; the
// value is then 0). Callers start it as a task or call it directly and take the reply.
void detectGridFill(BoundedQueue<defectGridFillChanInfo>& reply, int64_t idx, int64_t markCount, int64_t pageNo,
                    int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax, int64_t w, int64_t h, int64_t stride,
                    uint8_t inkTH, const std::map<int, GrayMatrix>& pictures);

}  // namespace pw
