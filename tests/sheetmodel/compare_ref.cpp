// Plain scalar comparison kernels: the behaviour written out loop by loop. The fast kernels
// in compare.cpp must give exactly these results.
#include <vector>

#include "compare_internal.h"
#include "compare_ref.h"

namespace pw::ref {

namespace {

// True when no column's count rose above the threshold: the early-out of the coarse search.
bool allAtMost(const std::vector<uint16_t>& cnt, uint32_t threshold) {
  for (uint16_t c : cnt)
    if (c > threshold) return false;
  return true;
}

// The row's best column joins the running best (the first of equals wins); the counts start over.
void takeRowBest(std::vector<uint16_t>& cnt, int64_t data_min_x, int64_t dy, uint32_t& best, int32_t* valueAxis) {
  // The comparison is strict and `best` carries over from row to row, so a tie goes to the smaller
  // dy, then the smaller dx. If no count exceeds 0, valueAxis is never written.
  for (size_t k = 0; k < cnt.size(); ++k) {
    if (cnt[k] > best) {
      best = cnt[k];
      valueAxis[0] = static_cast<int32_t>(data_min_x + static_cast<int64_t>(k));
      valueAxis[1] = static_cast<int32_t>(dy);
    }
    cnt[k] = 0;
  }
}

}  // namespace

// Tries every shift (dx, dy) in the half-open ranges and returns the highest count, with its shift
// in valueAxis. One counter per dx is kept for a whole dy, and each point adds L neighbouring
// bytes to them at once. There is no bounds check: the caller must choose ranges that keep all
// shifted points inside `data`.
uint32_t modelCompareCoarseCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  (void)height;
  if (data_min_y >= data_max_y) return 0;
  const int64_t L = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  const std::vector<uint32_t> off = compare_detail::flatOffsets(y_idx_case, x_idx_case, xyLength, width);
  const compare_detail::Checks chk(xyLength);
  std::vector<uint16_t> cnt(static_cast<size_t>(L), 0);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const int64_t rowBase = dy * width + data_min_x;
    for (uint32_t p = 0; p < xyLength; ++p) {
      const uint8_t* s = data + (static_cast<int64_t>(off[p]) + rowBase);
      for (int64_t k = 0; k < L; ++k)
        cnt[static_cast<size_t>(k)] = static_cast<uint16_t>(cnt[static_cast<size_t>(k)] + s[k]);
      // The point at the check index is already counted here. A break ends the points for this dy,
      // but its partial counts still enter the comparison below: with a threshold of 10, a running
      // best of 4 and a partial count of 7, the best becomes 7.
      if (p == chk.quarterIdx) {
        if (allAtMost(cnt, chk.quarterTh)) break;
      }
      if (p == chk.halfIdx) {
        if (allAtMost(cnt, chk.halfTh)) break;
      }
    }
    takeRowBest(cnt, data_min_x, dy, best, valueAxis);
  }
  return best;
}

// The coarse search for shifts that may reach outside the picture. It has the half check but no
// quarter check.
uint32_t modelCompareCoarseNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                       uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                       int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y) return 0;
  const int64_t L = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  const std::vector<uint32_t> off = compare_detail::flatOffsets(y_idx_case, x_idx_case, xyLength, width);
  const compare_detail::Checks chk(xyLength);
  std::vector<uint16_t> cnt(static_cast<size_t>(L), 0);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const int64_t rowBase = dy * width + data_min_x;
    for (uint32_t p = 0; p < xyLength; ++p) {
      const int64_t start = static_cast<int64_t>(off[p]) + rowBase;
      // A point's span is added whole or not at all, and the limits are those of the buffer, not
      // of a row. With a last index of 99 and a start of 95, L = 5 is added and L = 6 is skipped.
      const bool added = start >= 0 && start + L - 1 <= last;
      if (added) {
        for (int64_t k = 0; k < L; ++k)
          cnt[static_cast<size_t>(k)] = static_cast<uint16_t>(cnt[static_cast<size_t>(k)] + data[start + k]);
      }
      // If the point at the half index was skipped, no check takes place and the row runs to the
      // last point.
      if (p == chk.halfIdx && added) {
        if (allAtMost(cnt, chk.halfTh)) break;
      }
    }
    takeRowBest(cnt, data_min_x, dy, best, valueAxis);
  }
  return best;
}

// Scans the shifts in groups of four columns, each with its own early exit, then the one to three
// columns left over. As in the bounded coarse search, the caller must keep every read inside
// `data`.
uint32_t modelCompareExactCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                               uint32_t xyLength, int width, int64_t data_min_y, int64_t data_max_y, int64_t data_min_x,
                               int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y) return 0;
  const int64_t D = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  // For D = 11 this gives G = 2 groups and R = 3 columns.
  const int64_t G = D / 4, R = D - 4 * G;
  const std::vector<uint32_t> off = compare_detail::flatOffsets(y_idx_case, x_idx_case, xyLength, width);
  const compare_detail::Checks chk(xyLength);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    for (int64_t g = 0; g < G; ++g) {
      const int64_t x0 = data_min_x + 4 * g;
      const int64_t base = dy * width + x0;
      uint16_t c[4] = {0, 0, 0, 0};
      for (uint32_t p = 0; p < xyLength; ++p) {
        const uint8_t* b = data + (static_cast<int64_t>(off[p]) + base);
        for (int j = 0; j < 4; ++j) c[j] = static_cast<uint16_t>(c[j] + b[j]);
        if (p == chk.halfIdx) {
          bool allLow = true;
          for (int j = 0; j < 4; ++j) {
            if (c[j] > chk.halfTh) {
              allLow = false;
              break;
            }
            // Until a column above the threshold is met, each column takes the half point's byte a
            // second time. With a threshold of 10, counts 8, 12, 9, 5 and bytes of 1, the result
            // is 9, 12, 9, 5. If no column is above it, all four are raised and the group ends
            // with those values.
            c[j] = static_cast<uint16_t>(c[j] + b[j]);
          }
          if (allLow) break;
        }
      }
      for (int j = 0; j < 4; ++j) {
        if (c[j] > best) {
          best = c[j];
          valueAxis[0] = static_cast<int32_t>(x0 + j);
          valueAxis[1] = static_cast<int32_t>(dy);
        }
      }
    }
    // The leftover columns have no check and no second addition, so a column's count can depend on
    // whether it falls in a group or here.
    if (R > 0) {
      const int64_t x0 = data_min_x + 4 * G;
      const int64_t base = dy * width + x0;
      uint16_t c[3] = {0, 0, 0};
      for (uint32_t p = 0; p < xyLength; ++p) {
        const uint8_t* b = data + (static_cast<int64_t>(off[p]) + base);
        for (int64_t j = 0; j < R; ++j) c[j] = static_cast<uint16_t>(c[j] + b[j]);
      }
      for (int64_t j = 0; j < R; ++j) {
        if (c[j] > best) {
          best = c[j];
          valueAxis[0] = static_cast<int32_t>(x0 + j);
          valueAxis[1] = static_cast<int32_t>(dy);
        }
      }
    }
  }
  return best;
}

// The exact search for shifts that may leave the picture, in groups of eight columns; D = 19 gives
// two groups and three columns left over.
uint32_t modelCompareExactNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                      uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                      int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y || data_min_x >= data_max_x) return 0;
  const int64_t D = data_max_x - data_min_x;
  const int64_t G = D / 8, R = D - 8 * G;
  const int64_t last = static_cast<int64_t>(width) * height - 1;
  const std::vector<uint32_t> off = compare_detail::flatOffsets(y_idx_case, x_idx_case, xyLength, width);
  const compare_detail::Checks chk(xyLength);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    for (int64_t g = 0; g < G; ++g) {
      const int64_t x0 = data_min_x + 8 * g;
      const int64_t base = dy * width + x0;
      uint16_t c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (uint32_t p = 0; p < xyLength; ++p) {
        const int64_t start = static_cast<int64_t>(off[p]) + base;
        const bool added = start >= 0 && start + 7 <= last;
        if (added) {
          for (int j = 0; j < 8; ++j) c[j] = static_cast<uint16_t>(c[j] + data[start + j]);
        }
        if (p == chk.halfIdx && added) {
          bool allLow = true;
          for (int j = 0; j < 8; ++j) {
            if (c[j] > chk.halfTh) {
              allLow = false;
              break;
            }
            // Same second addition as in the four-column form, but reached only when the half
            // point itself was added.
            c[j] = static_cast<uint16_t>(c[j] + data[start + j]);
          }
          if (allLow) break;
        }
      }
      for (int j = 0; j < 8; ++j) {
        if (c[j] > best) {
          best = c[j];
          valueAxis[0] = static_cast<int32_t>(x0 + j);
          valueAxis[1] = static_cast<int32_t>(dy);
        }
      }
    }
    if (R > 0) {
      const int64_t x0 = data_min_x + 8 * G;
      const int64_t base = dy * width + x0;
      uint16_t c[7] = {0, 0, 0, 0, 0, 0, 0};
      for (uint32_t p = 0; p < xyLength; ++p) {
        const int64_t start = static_cast<int64_t>(off[p]) + base;
        // The span is now only R wide, so a point near the end may count here where a group would
        // skip it: with a last index of 99, a start of 97 passes for R = 3 but not for eight.
        if (start >= 0 && start + R - 1 <= last) {
          for (int64_t j = 0; j < R; ++j) c[j] = static_cast<uint16_t>(c[j] + data[start + j]);
        }
      }
      for (int64_t j = 0; j < R; ++j) {
        if (c[j] > best) {
          best = c[j];
          valueAxis[0] = static_cast<int32_t>(x0 + j);
          valueAxis[1] = static_cast<int32_t>(dy);
        }
      }
    }
  }
  return best;
}

}  // namespace pw::ref
