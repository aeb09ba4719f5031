// Comparison of a model feature set with a page: where, within a window of shifts, does the
// set best fall on ink, and how many of its points land on ink there.
//
// The page is a row-major width x height 0/1 ink map (pageNormalization). A point (x, y)
// shifted by (dx, dy) reads the byte at (y + dy) * width + x + dx: rows are not tested on
// their own, so a point pushed past the right edge reads the start of the next row. The
// hit count of a shift is the plain sum of the bytes under the points, held in 16-bit
// counters: a page with other values than 0 and 1 counts points several times, and sets of
// more than 65535 points would wrap (the model's sets never have more).
//
// Window: {xMin, xMax, yMin, yMax}; the shifts tried are dx in [xMin, xMax) and dy in
// [yMin, yMax). The best shift is the first maximum in the order dy ascending, then dx
// ascending (a later shift must be strictly better). Where a shift's partial count can no
// longer be a good match the kernels stop adding points for it early (after point n/4 and
// n/2); a stopped shift keeps its partial count.
//
// The four operations, and which search uses which:
//   modelCompareCoarse         clamped window, coarse sets    (coarse turn search, other pages)
//   modelCompareCoarseNolimit  window as given, coarse sets   (coarse turn search, code page)
//   modelCompareExact          clamped window, exact sets     (exact turn search, other pages)
//   modelCompareExactNolimit   window as given, exact/half    (exact turn search, code page;
//                                                              final correction, big-paper halves)
// The clamped ones first shrink the window so that no point can leave the page (using the
// set's range; a set whose points reach beyond its range is clamped by its points instead);
// the unclamped ones add a point for a shift only when its whole strip of bytes lies inside
// the page buffer.
//
// Each operation is one task: it sends exactly one compareChanInfo on the search's reply
// queue, also after a fault (then a zero reply, logged), so the search can take exactly as
// many replies as it started tasks and match them by modelID.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "model_tables.h"
#include "queue.h"
#include "types.h"

namespace pw {

struct compareChanInfo {
  int64_t modelID = 0;              // the candidate number the caller gave, unchanged
  float valueOut = 0;               // best hit count / n in 32-bit floating point (0/0 = NaN for an empty set)
  int64_t xIdx = 0;                 // dx of the best shift
  int64_t yIdx = 0;                 // dy of the best shift
  std::chrono::nanoseconds dur{0};  // never set

  template <class V>
  void visit(V& v) {
    v("modelID", modelID);
    v("valueOut", valueOut);
    v("xIdx", xIdx);
    v("yIdx", yIdx);
    v("dur", dur);
  }
};

// {xMin, xMax, yMin, yMax}; the upper bounds are excluded.
using CompareWindow = std::array<int64_t, 4>;

// The four operations. page holds at least width x height bytes (a shorter buffer gets a
// zero reply); set.range is used only by the clamping operations.
void modelCompareCoarse(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                        int height, const CompareWindow& window, const FeatureSet& set);
void modelCompareCoarseNolimit(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                               int height, const CompareWindow& window, const FeatureSet& set);
void modelCompareExact(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                       int height, const CompareWindow& window, const FeatureSet& set);
void modelCompareExactNolimit(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                              int height, const CompareWindow& window, const FeatureSet& set);

// The same answers without a queue (what the task sends).
compareChanInfo compareCoarse(int64_t modelID, const GrayMatrix& page, int width, int height,
                              const CompareWindow& window, const FeatureSet& set);
compareChanInfo compareCoarseNolimit(int64_t modelID, const GrayMatrix& page, int width, int height,
                                     const CompareWindow& window, const FeatureSet& set);
compareChanInfo compareExact(int64_t modelID, const GrayMatrix& page, int width, int height,
                             const CompareWindow& window, const FeatureSet& set);
compareChanInfo compareExactNolimit(int64_t modelID, const GrayMatrix& page, int width, int height,
                                    const CompareWindow& window, const FeatureSet& set);

// The window of shifts the clamped operations (Coarse, Exact) actually scan: the given one
// shrunk so that no point leaves the page; nothing when no shift is left. Scanning any band
// of its rows gives the operation's answer for those rows.
std::optional<CompareWindow> clampedWindow(const CompareWindow& window, int width, int height, const FeatureSet& set);

// ---- Kernels ----
// Shared parameter list: page bytes, y list, x list, n, width, height (the clamped exact
// kernel has none), the window (y from, y to, x from, x to), valueAxis (dx, dy of the best
// shift; the caller hands in {0, 0}). They return the best hit count.
// Preconditions of the clamped kernels: every shifted strip lies inside the page (the
// operations guarantee it). The unclamped kernels check the page bounds themselves.
//
// Row strips, checks at n/4 (0.05 n) and n/2 (0.3 n).
uint32_t modelCompareCoarseCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);
// Row strips with page bounds, check at n/2.
uint32_t modelCompareCoarseNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                       uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                       int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);
// Groups of 4 columns, check at n/2.
uint32_t modelCompareExactCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                               uint32_t xyLength, int width, int64_t data_min_y, int64_t data_max_y, int64_t data_min_x,
                               int64_t data_max_x, int32_t* valueAxis);
// Groups of 8 columns with page bounds, check at n/2.
uint32_t modelCompareExactNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                      uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                      int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);

}  // namespace pw
