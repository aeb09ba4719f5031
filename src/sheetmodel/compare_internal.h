// Pieces shared by the reference and the fast comparison kernels.
#pragma once

#include <cstdint>
#include <vector>

namespace pw::compare_detail {

// Flat offset y * width + x of every point into off[0, n) (32-bit unsigned: at most
// 65535 * 32767 + 65535).
inline void fillFlatOffsets(uint32_t* off, const uint16_t* ys, const uint16_t* xs, uint32_t n, int width) {
  const uint32_t w = static_cast<uint32_t>(width);
  for (uint32_t p = 0; p < n; ++p) off[p] = static_cast<uint32_t>(ys[p]) * w + xs[p];
}

// The same in a fresh vector, once per call.
inline std::vector<uint32_t> flatOffsets(const uint16_t* ys, const uint16_t* xs, uint32_t n, int width) {
  std::vector<uint32_t> off(n);
  fillFlatOffsets(off.data(), ys, xs, n, width);
  return off;
}

// Early-stop points and thresholds of a set of n points: after point n/4 a shift whose
// counts are all at most trunc(0.05 n) is abandoned, after point n/2 at most trunc(0.3 n).
struct Checks {
  uint32_t halfIdx;
  uint32_t quarterIdx;
  uint32_t halfTh;
  uint32_t quarterTh;
  explicit Checks(uint32_t n)
      : halfIdx(n >> 1),
        quarterIdx(n >> 2),
        halfTh(static_cast<uint32_t>(0.3 * static_cast<double>(n))),
        quarterTh(static_cast<uint32_t>(0.05 * static_cast<double>(n))) {}
};

}  // namespace pw::compare_detail
