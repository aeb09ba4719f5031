#include "compare.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "compare_internal.h"
#include "cpu_features.h"
#include "log.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PW_COMPARE_AVX2 1
#ifndef PREFROWS
#define PREFROWS 2
#endif
#endif

namespace pw {

namespace {

using compare_detail::Checks;

// What compare_detail::fillFlatOffsets writes, into a buffer of the calling thread's own that
// stays valid until its next call there. The searches run these kernels thousands of times per
// sheet on every core, and a fresh buffer each time (256 kB for an exact set) queues on the
// allocator's one lock.
const uint32_t* threadOffsets(const uint16_t* ys, const uint16_t* xs, uint32_t n, int width) {
  thread_local std::vector<uint32_t> off;
  if (off.size() < n) off.resize(n);
  compare_detail::fillFlatOffsets(off.data(), ys, xs, n, width);
  return off.data();
}

// Byte and counter vectors: one point adds 4 or 8 page bytes to as many 16-bit counters
// in one go. Counters wrap per lane exactly as the scalar 16-bit counters do.
typedef uint8_t u8x4 __attribute__((vector_size(4)));
typedef uint16_t u16x4 __attribute__((vector_size(8)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));

inline u16x4 load4(const uint8_t* p) {
  u8x4 b;
  std::memcpy(&b, p, 4);
  return __builtin_convertvector(b, u16x4);
}
inline u16x8 load8(const uint8_t* p) {
  u8x8 b;
  std::memcpy(&b, p, 8);
  return __builtin_convertvector(b, u16x8);
}

// Adds the L bytes at s to the counters. Whole chunks of 16 are read at once while they
// stay inside the page buffer (ending at end); bytes read beyond the strip land in padding
// counters that are never looked at.
inline void addStrip(uint16_t* __restrict cnt, const uint8_t* __restrict s, int64_t L, const uint8_t* end) {
  int64_t k = 0;
  for (; k < L && (end - s) - k >= 16; k += 16) {
    u16x8 c0, c1;
    std::memcpy(&c0, cnt + k, sizeof c0);
    std::memcpy(&c1, cnt + k + 8, sizeof c1);
    c0 += load8(s + k);
    c1 += load8(s + k + 8);
    std::memcpy(cnt + k, &c0, sizeof c0);
    std::memcpy(cnt + k + 8, &c1, sizeof c1);
  }
  for (; k < L; ++k) cnt[k] = static_cast<uint16_t>(cnt[k] + s[k]);
}

inline bool allAtMost(const uint16_t* cnt, int64_t L, uint32_t th) {
  uint16_t m = 0;
  for (int64_t k = 0; k < L; ++k) m = std::max(m, cnt[k]);
  return m <= th;
}

// Scans the L counts of one dy, the first of which stands at x0, for a new best; of equal
// counts the first one found stays. C is a counter array or a vector of lanes.
template <class C>
inline void takeBestOf(const C& c, int64_t L, int64_t x0, int64_t dy, uint32_t& best, int32_t* valueAxis) {
  for (int64_t k = 0; k < L; ++k) {
    if (c[k] > best) {
      best = c[k];
      valueAxis[0] = static_cast<int32_t>(x0 + k);
      valueAxis[1] = static_cast<int32_t>(dy);
    }
  }
}

// Scans the counters of one dy for a new best and clears them.
inline void takeBest(uint16_t* cnt, int64_t L, int64_t minX, int64_t dy, uint32_t& best, int32_t* valueAxis) {
  takeBestOf(cnt, L, minX, dy, best, valueAxis);
  std::fill_n(cnt, L, uint16_t{0});
}

// The check after point n/2 of a column group: leading counts at or below the threshold get
// the point's byte a second time; true when all of them were (the group stops).
template <class V, int N>
inline bool halfCheck(V& c, const uint8_t* b, uint32_t halfTh) {
  for (int j = 0; j < N; ++j) {
    if (c[j] > halfTh) return false;
    c[j] = static_cast<uint16_t>(c[j] + b[j]);
  }
  return true;
}

#if PW_COMPARE_AVX2

// The widest row of shifts the register form of the coarse kernels takes: 8 vectors of 16
// counters.
constexpr int64_t kCoarseRegLanes = 128;

template <int NC>
__attribute__((target("avx2"))) inline uint32_t maxLane(const __m256i (&acc)[NC], __m256i lastMask) {
  __m256i m = _mm256_and_si256(acc[NC - 1], lastMask);
#pragma GCC unroll 8
  for (int c = 0; c + 1 < NC; ++c) m = _mm256_max_epu16(m, acc[c]);
  __m128i v = _mm_max_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  v = _mm_max_epu16(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu16(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu16(v, _mm_srli_si128(v, 2));
  return static_cast<uint32_t>(_mm_extract_epi16(v, 0));
}

// Adds the NC * 16 bytes of the page from start into the counters. The same stretch one row
// down is read for the next dy; asking for it now (into the second-level cache: a row's
// stretches together outgrow the first) spares the next row waiting on memory stretch after
// stretch. A stretch whose vector read would pass the end of the page is read through a copy
// of its first `have` bytes padded with zeros.
template <int NC>
__attribute__((target("avx2"), always_inline)) inline void addStretch(__m256i (&acc)[NC], const uint8_t* data,
                                                                      int64_t start, int width, int64_t total,
                                                                      int64_t have) {
  constexpr int64_t span = NC * 16;
  const uint8_t* s = data + start;
  if (start + width + span <= total) {
    _mm_prefetch(reinterpret_cast<const char*>(s + width), _MM_HINT_T1);
    if constexpr (span > 64) _mm_prefetch(reinterpret_cast<const char*>(s + width + 64), _MM_HINT_T1);
    _mm_prefetch(reinterpret_cast<const char*>(s + width + span - 1), _MM_HINT_T1);
  }
  alignas(16) uint8_t pad[span];
  if (start + span > total) {
    std::memset(pad, 0, sizeof pad);
    std::memcpy(pad, s, static_cast<size_t>(have));
    s = pad;
  }
#pragma GCC unroll 8
  for (int c = 0; c < NC; ++c) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * c));
    acc[c] = _mm256_add_epi16(acc[c], _mm256_cvtepu8_epi16(b));
  }
}

// The coarse kernels for rows of shifts no wider than NC * 16: the counters of one dy stay
// in registers while the points go by, so each point costs NC widening loads and adds.
// Lanes from L on pick up bytes beyond the strip and are never looked at. A strip whose
// whole vector read would pass the end of the page is read through a zero-padded copy.
// Bounded: the unclamped form (page bounds per strip, no quarter check).
template <int NC, bool Bounded>
__attribute__((target("avx2"))) uint32_t coarseRowsAvx2(const uint8_t* data, const uint32_t* off, uint32_t n, int width,
                                                        int64_t total, int64_t yMin, int64_t yMax, int64_t xMin,
                                                        int64_t L, const Checks& chk, int32_t* valueAxis) {
  constexpr int64_t span = NC * 16;
  alignas(32) uint16_t lanes[span];
  for (int64_t k = 0; k < span; ++k) lanes[k] = k < L - 16 * (NC - 1) ? 0xFFFF : 0;
  const __m256i lastMask = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  uint32_t best = 0;
  for (int64_t dy = yMin; dy < yMax; ++dy) {
    __m256i acc[NC];
#pragma GCC unroll 8
    for (int c = 0; c < NC; ++c) acc[c] = _mm256_setzero_si256();
    const int64_t rowBase = dy * width + xMin;
    for (uint32_t p = 0; p < n; ++p) {
      const int64_t start = static_cast<int64_t>(off[p]) + rowBase;
      bool added = true;
      if constexpr (Bounded) added = start >= 0 && start + L <= total;
      if (added) addStretch<NC>(acc, data, start, width, total, L);
      if constexpr (!Bounded) {
        if (p == chk.quarterIdx && maxLane<NC>(acc, lastMask) <= chk.quarterTh) break;
      }
      if (p == chk.halfIdx && added && maxLane<NC>(acc, lastMask) <= chk.halfTh) break;
    }
#pragma GCC unroll 8
    for (int c = 0; c < NC; ++c) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16 * c), acc[c]);
    takeBestOf(lanes, L, xMin, dy, best, valueAxis);
  }
  return best;
}

// 1 <= L <= kCoarseRegLanes.
template <bool Bounded>
uint32_t coarseRegisterForm(const uint8_t* data, const uint32_t* off, uint32_t n, int width, int64_t total,
                            int64_t yMin, int64_t yMax, int64_t xMin, int64_t L, const Checks& chk,
                            int32_t* valueAxis) {
  switch ((L + 15) / 16) {
    case 1:
      return coarseRowsAvx2<1, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 2:
      return coarseRowsAvx2<2, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 3:
      return coarseRowsAvx2<3, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 4:
      return coarseRowsAvx2<4, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 5:
      return coarseRowsAvx2<5, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 6:
      return coarseRowsAvx2<6, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    case 7:
      return coarseRowsAvx2<7, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
    default:
      return coarseRowsAvx2<8, Bounded>(data, off, n, width, total, yMin, yMax, xMin, L, chk, valueAxis);
  }
}

// Rows wider than kCoarseRegLanes in the clamped coarse kernel: the row's counters are taken
// kCoarseRegLanes at a time into registers, one range of points after the other between the
// checks at n/4 and n/2, so that each check still sees the whole row's counts after the same
// point, as the one-pass form does.
template <int NC>
__attribute__((target("avx2"))) void coarseChunkAvx2(const uint8_t* data, const uint32_t* off, uint32_t p0, uint32_t p1,
                                                     int width, int64_t total, int64_t rowBase, uint16_t* cnt) {
  __m256i acc[NC];
#pragma GCC unroll 8
  for (int c = 0; c < NC; ++c) acc[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cnt + 16 * c));
  for (uint32_t p = p0; p < p1; ++p) {
    const int64_t start = static_cast<int64_t>(off[p]) + rowBase;
    addStretch<NC>(acc, data, start, width, total, total - start);
  }
#pragma GCC unroll 8
  for (int c = 0; c < NC; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i*>(cnt + 16 * c), acc[c]);
}

// L > kCoarseRegLanes; every stretch of L bytes lies inside the page.
uint32_t coarseWideAvx2(const uint8_t* data, const uint32_t* off, uint32_t n, int width, int64_t total, int64_t yMin,
                        int64_t yMax, int64_t xMin, int64_t L, const Checks& chk, int32_t* valueAxis) {
  const int64_t chunks = (L + kCoarseRegLanes - 1) / kCoarseRegLanes;
  std::vector<uint16_t> cnt(static_cast<size_t>(chunks * kCoarseRegLanes));
  uint32_t best = 0;
  for (int64_t dy = yMin; dy < yMax; ++dy) {
    std::fill(cnt.begin(), cnt.end(), uint16_t{0});
    const int64_t rowBase = dy * width + xMin;
    uint32_t from = 0;
    auto addUpTo = [&](uint32_t to) {
      if (to <= from) return;
      for (int64_t k = 0; k < chunks; ++k) {
        const int64_t lanes = std::min(kCoarseRegLanes, L - k * kCoarseRegLanes);
        const int64_t base = rowBase + k * kCoarseRegLanes;
        uint16_t* c = cnt.data() + k * kCoarseRegLanes;
        switch ((lanes + 15) / 16) {
          case 1:
            coarseChunkAvx2<1>(data, off, from, to, width, total, base, c);
            break;
          case 2:
            coarseChunkAvx2<2>(data, off, from, to, width, total, base, c);
            break;
          case 3:
            coarseChunkAvx2<3>(data, off, from, to, width, total, base, c);
            break;
          case 4:
            coarseChunkAvx2<4>(data, off, from, to, width, total, base, c);
            break;
          case 5:
            coarseChunkAvx2<5>(data, off, from, to, width, total, base, c);
            break;
          case 6:
            coarseChunkAvx2<6>(data, off, from, to, width, total, base, c);
            break;
          case 7:
            coarseChunkAvx2<7>(data, off, from, to, width, total, base, c);
            break;
          default:
            coarseChunkAvx2<8>(data, off, from, to, width, total, base, c);
            break;
        }
      }
      from = to;
    };
    auto atMost = [&](uint32_t th) { return allAtMost(cnt.data(), L, th); };
    bool stopped = false;
    if (n > 0) {
      addUpTo(chk.quarterIdx + 1);
      stopped = atMost(chk.quarterTh);
      if (!stopped && chk.halfIdx < n) {
        addUpTo(chk.halfIdx + 1);
        stopped = atMost(chk.halfTh);
      }
    }
    if (!stopped) addUpTo(n);
    takeBestOf(cnt.data(), L, xMin, dy, best, valueAxis);
  }
  return best;
}

#endif  // PW_COMPARE_AVX2

}  // namespace

uint32_t modelCompareCoarseCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y) return 0;
  const int64_t L = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  const uint8_t* end = data + static_cast<int64_t>(width) * height;
  const uint32_t* const off = threadOffsets(y_idx_case, x_idx_case, xyLength, width);
  const Checks chk(xyLength);
#if PW_COMPARE_AVX2
  if (L > 0 && L <= kCoarseRegLanes && haveAvx2()) {
    return coarseRegisterForm<false>(data, off, xyLength, width, static_cast<int64_t>(width) * height, data_min_y,
                                     data_max_y, data_min_x, L, chk, valueAxis);
  }
  if (L > kCoarseRegLanes && haveAvx2()) {
    return coarseWideAvx2(data, off, xyLength, width, static_cast<int64_t>(width) * height, data_min_y, data_max_y,
                          data_min_x, L, chk, valueAxis);
  }
#endif
  std::vector<uint16_t> cnt(static_cast<size_t>((L + 15) / 16 * 16), 0);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const uint8_t* row = data + (dy * width + data_min_x);
    for (uint32_t p = 0; p < xyLength; ++p) {
      addStrip(cnt.data(), row + off[p], L, end);
      if (p == chk.quarterIdx && allAtMost(cnt.data(), L, chk.quarterTh)) break;
      if (p == chk.halfIdx && allAtMost(cnt.data(), L, chk.halfTh)) break;
    }
    takeBest(cnt.data(), L, data_min_x, dy, best, valueAxis);
  }
  return best;
}

uint32_t modelCompareCoarseNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                       uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                       int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y) return 0;
  const int64_t L = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  const int64_t total = static_cast<int64_t>(width) * height;
  const uint8_t* end = data + total;
  const uint32_t* const off = threadOffsets(y_idx_case, x_idx_case, xyLength, width);
  const Checks chk(xyLength);
#if PW_COMPARE_AVX2
  if (L > 0 && L <= kCoarseRegLanes && haveAvx2()) {
    return coarseRegisterForm<true>(data, off, xyLength, width, total, data_min_y, data_max_y, data_min_x, L, chk,
                                    valueAxis);
  }
#endif
  std::vector<uint16_t> cnt(static_cast<size_t>((L + 15) / 16 * 16), 0);
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const int64_t rowBase = dy * width + data_min_x;
    for (uint32_t p = 0; p < xyLength; ++p) {
      const int64_t start = static_cast<int64_t>(off[p]) + rowBase;
      const bool added = start >= 0 && start + L <= total;
      if (added) addStrip(cnt.data(), data + start, L, end);
      if (p == chk.halfIdx && added && allAtMost(cnt.data(), L, chk.halfTh)) break;
    }
    takeBest(cnt.data(), L, data_min_x, dy, best, valueAxis);
  }
  return best;
}

// The exact kernels take all column groups of one dy in a single pass over the points, so
// each point's stretch of page row is read once rather than once per group. A group that
// stops at point n/2 has its lanes masked off for the rest of the pass; every lane keeps the
// count the group-by-group order gives.

#if PW_COMPARE_AVX2

namespace {

// The clamped exact kernel for windows of at most 16 shifts across, RB rows of shifts at a
// time: a point's stretches for all RB rows are read one after the other, while the page
// rows below it are still in the first-level cache from the points just before (an exact set
// is dense), instead of once per row in a pass over the whole set. Each row keeps its own
// counters, its own check at point n/2 and its own masks, so every count is the one the
// row-by-row pass gives; the rows' bests are taken in row order. 16 bytes are read per
// stretch: a stretch whose read would pass the last byte the window can reach (the end of the
// last point's stretch in the last row, inside the page by the kernel's precondition) is read
// through a zero-padded copy.
template <int RB>
__attribute__((target("avx2"))) void exactBlockAvx2(const uint8_t* data, const uint32_t* o, uint32_t n, int64_t width,
                                                    int64_t dy0, int64_t xMin, int64_t D, int64_t safeLimit,
                                                    const Checks& chk, uint32_t& best, int32_t* valueAxis) {
  const int64_t G = D / 4;
  const uint32_t upto = std::min(chk.halfIdx + 1, n);
  __m256i acc[RB], keep[RB];
  int64_t rowBase[RB];
#pragma GCC unroll 8
  for (int r = 0; r < RB; ++r) {
    acc[r] = _mm256_setzero_si256();
    keep[r] = _mm256_set1_epi16(-1);
    rowBase[r] = (dy0 + r) * width + xMin;
  }
  auto add = [&](uint32_t p, bool masked) __attribute__((target("avx2"))) {
    const int64_t first = static_cast<int64_t>(o[p]) + rowBase[0];
    if (first + (RB - 1) * width <= safeLimit) {
#pragma GCC unroll 8
      for (int r = 0; r < RB; ++r) {
        __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + first + r * width)));
        if (masked) v = _mm256_and_si256(v, keep[r]);
        acc[r] = _mm256_add_epi16(acc[r], v);
      }
    } else {
      for (int r = 0; r < RB; ++r) {
        alignas(16) uint8_t pad[16] = {};
        std::memcpy(pad, data + first + r * width, static_cast<size_t>(D));
        __m256i v = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pad)));
        if (masked) v = _mm256_and_si256(v, keep[r]);
        acc[r] = _mm256_add_epi16(acc[r], v);
      }
    }
  };
  // Up to and including point n/2 every group adds.
  for (uint32_t p = 0; p < upto; ++p) add(p, false);
  bool anyAlive = D % 4 != 0;  // the columns after the last whole group never stop
  if (chk.halfIdx < n) {
    for (int r = 0; r < RB; ++r) {
      alignas(32) uint16_t c[16];
      alignas(32) uint16_t k[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(c), acc[r]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(k), keep[r]);
      const uint8_t* b = data + static_cast<int64_t>(o[chk.halfIdx]) + rowBase[r];
      for (int64_t g = 0; g < G; ++g) {
        uint16_t* cg = c + 4 * g;
        if (halfCheck<uint16_t*, 4>(cg, b + 4 * g, chk.halfTh)) {
          for (int64_t j = 4 * g; j < 4 * g + 4; ++j) k[j] = 0;
        } else {
          anyAlive = true;
        }
      }
      acc[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
      keep[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(k));
    }
  }
  if (anyAlive) {
    for (uint32_t p = upto; p < n; ++p) add(p, true);
  }
  for (int r = 0; r < RB; ++r) {
    alignas(32) uint16_t c[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), acc[r]);
    takeBestOf(c, D, xMin, dy0 + r, best, valueAxis);
  }
}

uint32_t exactNarrowAvx2(const uint8_t* data, const uint32_t* o, uint32_t n, int width, int64_t yMin, int64_t yMax,
                         int64_t xMin, int64_t D, const Checks& chk, int32_t* valueAxis) {
  constexpr int64_t kRows = 8;
  uint32_t maxOff = 0;
  for (uint32_t p = 0; p < n; ++p) maxOff = std::max(maxOff, o[p]);
  // The last byte any stretch of the window reaches, less 15: a 16-byte read from at most here
  // ends inside the page.
  const int64_t safeLimit = static_cast<int64_t>(maxOff) + (yMax - 1) * width + xMin + D - 16;
  uint32_t best = 0;
  for (int64_t dy = yMin; dy < yMax; dy += kRows) {
    const int64_t w = width;
    switch (std::min(kRows, yMax - dy)) {
      case 1:
        exactBlockAvx2<1>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 2:
        exactBlockAvx2<2>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 3:
        exactBlockAvx2<3>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 4:
        exactBlockAvx2<4>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 5:
        exactBlockAvx2<5>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 6:
        exactBlockAvx2<6>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      case 7:
        exactBlockAvx2<7>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
      default:
        exactBlockAvx2<8>(data, o, n, w, dy, xMin, D, safeLimit, chk, best, valueAxis);
        break;
    }
  }
  return best;
}

// The unclamped exact kernel for windows of at most 16 * V shifts across, RB rows of shifts
// at a time, as exactBlockAvx2 does for the clamped one. Where all of a point's RB stretches
// lie inside the page (always, but near the page's edges) they are read 16 bytes a lane
// vector at a time, all groups and the columns after the last whole group of 8 adding; a
// point with a stretch off the page, or too close to its end for the wide read, is added row
// by row with the page bounds of every group and of those columns, as the row-by-row kernel
// does. Each row's groups stop at point n/2 as that kernel's do.
template <int RB, int V>
__attribute__((target("avx2"))) void exactNolimitBlockAvx2(const uint8_t* data, const uint32_t* o, uint32_t n,
                                                           int64_t width, int64_t total, int64_t dy0, int64_t xMin,
                                                           int64_t D, const Checks& chk, uint32_t& best,
                                                           int32_t* valueAxis) {
  constexpr int kLanes = 16 * V;
  const int64_t G = D / 8, R = D - 8 * G;
  __m256i acc[RB][V];
  alignas(32) uint16_t keep[RB][kLanes];
  int64_t alive[RB];
  int64_t rowBase[RB];
  for (int r = 0; r < RB; ++r) {
    for (int v = 0; v < V; ++v) acc[r][v] = _mm256_setzero_si256();
    for (int j = 0; j < kLanes; ++j) keep[r][j] = 0xFFFF;
    alive[r] = G;
    rowBase[r] = (dy0 + r) * width + xMin;
  }
  int64_t aliveRows = 0;
  for (int r = 0; r < RB; ++r) aliveRows += alive[r] > 0;
  for (uint32_t p = 0; p < n; ++p) {
    if (aliveRows == 0 && R == 0) break;
    const bool half = p == chk.halfIdx;
    const int64_t first = static_cast<int64_t>(o[p]) + rowBase[0];
    if (first >= 0 && first + (RB - 1) * width + kLanes <= total) {
#pragma GCC unroll 8
      for (int r = 0; r < RB; ++r) {
        const uint8_t* b = data + first + r * width;
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
          const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * v)));
          const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(&keep[r][16 * v]));
          acc[r][v] = _mm256_add_epi16(acc[r][v], _mm256_and_si256(x, k));
        }
      }
      if (half) {
        for (int r = 0; r < RB; ++r) {
          alignas(32) uint16_t c[kLanes];
          for (int v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(c + 16 * v), acc[r][v]);
          const uint8_t* b = data + first + r * width;
          for (int64_t g = 0; g < G; ++g) {
            uint16_t* cg = c + 8 * g;
            if (halfCheck<uint16_t*, 8>(cg, b + 8 * g, chk.halfTh)) {
              for (int64_t j = 8 * g; j < 8 * g + 8; ++j) keep[r][j] = 0;
              --alive[r];
            }
          }
          for (int v = 0; v < V; ++v) acc[r][v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(c + 16 * v));
        }
      }
    } else {
      for (int r = 0; r < RB; ++r) {
        alignas(32) uint16_t c[kLanes];
        for (int v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(c + 16 * v), acc[r][v]);
        const int64_t start = static_cast<int64_t>(o[p]) + rowBase[r];
        if (alive[r] > 0) {
          for (int64_t g = 0; g < G; ++g) {
            const int64_t sg = start + 8 * g;
            if (sg < 0 || sg + 8 > total) continue;
            for (int64_t j = 8 * g; j < 8 * g + 8; ++j) {
              c[j] = static_cast<uint16_t>(c[j] + (data[sg + j - 8 * g] & keep[r][j]));
            }
            if (half) {
              bool stop = true;
              for (int64_t j = 8 * g; j < 8 * g + 8; ++j) {
                if (c[j] > chk.halfTh) {
                  stop = false;
                  break;
                }
                c[j] = static_cast<uint16_t>(c[j] + data[sg + j - 8 * g]);
              }
              if (stop) {
                for (int64_t j = 8 * g; j < 8 * g + 8; ++j) keep[r][j] = 0;
                --alive[r];
              }
            }
          }
        }
        if (R > 0) {
          const int64_t sr = start + 8 * G;
          if (sr >= 0 && sr + R <= total) {
            for (int64_t j = 0; j < R; ++j) c[8 * G + j] = static_cast<uint16_t>(c[8 * G + j] + data[sr + j]);
          }
        }
        for (int v = 0; v < V; ++v) acc[r][v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(c + 16 * v));
      }
    }
    if (half) {
      aliveRows = 0;
      for (int r = 0; r < RB; ++r) aliveRows += alive[r] > 0;
    }
  }
  for (int r = 0; r < RB; ++r) {
    alignas(32) uint16_t c[kLanes];
    for (int v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(c + 16 * v), acc[r][v]);
    takeBestOf(c, D, xMin, dy0 + r, best, valueAxis);
  }
}

template <int V>
uint32_t exactNolimitNarrowAvx2(const uint8_t* data, const uint32_t* o, uint32_t n, int width, int64_t total,
                                int64_t yMin, int64_t yMax, int64_t xMin, int64_t D, const Checks& chk,
                                int32_t* valueAxis) {
  constexpr int64_t kRows = V == 1 ? 8 : 6;
  uint32_t best = 0;
  for (int64_t dy = yMin; dy < yMax; dy += kRows) {
    const int64_t w = width;
    switch (std::min(kRows, yMax - dy)) {
      case 1:
        exactNolimitBlockAvx2<1, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 2:
        exactNolimitBlockAvx2<2, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 3:
        exactNolimitBlockAvx2<3, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 4:
        exactNolimitBlockAvx2<4, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 5:
        exactNolimitBlockAvx2<5, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 6:
        exactNolimitBlockAvx2<6, V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      case 7:
        exactNolimitBlockAvx2<(V == 1 ? 7 : 6), V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
      default:
        exactNolimitBlockAvx2<(V == 1 ? 8 : 6), V>(data, o, n, w, total, dy, xMin, D, chk, best, valueAxis);
        break;
    }
  }
  return best;
}

}  // namespace

#endif

uint32_t modelCompareExactCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                               uint32_t xyLength, int width, int64_t data_min_y, int64_t data_max_y, int64_t data_min_x,
                               int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y) return 0;
  const int64_t D = data_max_x > data_min_x ? data_max_x - data_min_x : 0;
  const int64_t G = D / 4, R = D - 4 * G;
  const int64_t P = G / 2;  // pairs of groups, one 8-lane vector each
  const bool odd = (G % 2) != 0;
  const uint32_t* const off = threadOffsets(y_idx_case, x_idx_case, xyLength, width);
  const uint32_t* __restrict o = off;
  const Checks chk(xyLength);
#if PW_COMPARE_AVX2
  if (D >= 1 && D <= 16 && xyLength > 0 && haveAvx2()) {
    return exactNarrowAvx2(data, o, xyLength, width, data_min_y, data_max_y, data_min_x, D, chk, valueAxis);
  }
#endif
  const uint32_t upto = std::min(chk.halfIdx + 1, xyLength);
  const u16x8 ones8 = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const u16x4 ones4 = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::vector<u16x8> acc(static_cast<size_t>(P)), keep(static_cast<size_t>(P));
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const uint8_t* base = data + (dy * width + data_min_x);
    const uint8_t* rest = base + 4 * G;
    u16x8* __restrict a = acc.data();
    for (int64_t q = 0; q < P; ++q) {
      a[q] = u16x8{0, 0, 0, 0, 0, 0, 0, 0};
      keep[static_cast<size_t>(q)] = ones8;
    }
    u16x4 accOdd = {0, 0, 0, 0}, keepOdd = ones4;
    uint16_t cR[3] = {0, 0, 0};
    // Up to and including point n/2 every group adds.
    for (uint32_t p = 0; p < upto; ++p) {
      const uint8_t* b = base + o[p];
      for (int64_t q = 0; q < P; ++q) a[q] += load8(b + 8 * q);
      if (odd) accOdd += load4(b + 8 * P);
      for (int64_t j = 0; j < R; ++j) cR[j] = static_cast<uint16_t>(cR[j] + rest[o[p] + j]);
    }
    int64_t alive = G;
    if (chk.halfIdx < xyLength) {
      const uint8_t* b = base + o[chk.halfIdx];
      for (int64_t g = 0; g < G; ++g) {
        bool stop = true;
        if (g < 2 * P) {
          u16x8& v = a[g / 2];
          const int lane0 = static_cast<int>(g % 2) * 4;
          for (int j = 0; j < 4; ++j) {
            if (v[lane0 + j] > chk.halfTh) {
              stop = false;
              break;
            }
            v[lane0 + j] = static_cast<uint16_t>(v[lane0 + j] + b[4 * g + j]);
          }
          if (stop) {
            for (int j = 0; j < 4; ++j) keep[static_cast<size_t>(g / 2)][lane0 + j] = 0;
          }
        } else {
          stop = halfCheck<u16x4, 4>(accOdd, b + 4 * g, chk.halfTh);
          if (stop) keepOdd = u16x4{0, 0, 0, 0};
        }
        if (stop) --alive;
      }
    }
    if (alive > 0) {
      const u16x8* __restrict k = keep.data();
      for (uint32_t p = upto; p < xyLength; ++p) {
        const uint8_t* b = base + o[p];
        for (int64_t q = 0; q < P; ++q) a[q] += load8(b + 8 * q) & k[q];
        if (odd) accOdd += load4(b + 8 * P) & keepOdd;
        for (int64_t j = 0; j < R; ++j) cR[j] = static_cast<uint16_t>(cR[j] + rest[o[p] + j]);
      }
    } else if (R > 0) {
      for (uint32_t p = upto; p < xyLength; ++p) {
        for (int64_t j = 0; j < R; ++j) cR[j] = static_cast<uint16_t>(cR[j] + rest[o[p] + j]);
      }
    }
    for (int64_t q = 0; q < P; ++q) takeBestOf(a[q], 8, data_min_x + 8 * q, dy, best, valueAxis);
    if (odd) takeBestOf(accOdd, 4, data_min_x + 8 * P, dy, best, valueAxis);
    takeBestOf(cR, R, data_min_x + 4 * G, dy, best, valueAxis);
  }
  return best;
}

uint32_t modelCompareExactNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                      uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                      int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis) {
  if (data_min_y >= data_max_y || data_min_x >= data_max_x) return 0;
  const int64_t D = data_max_x - data_min_x;
  const int64_t G = D / 8, R = D - 8 * G;
  const int64_t total = static_cast<int64_t>(width) * height;
  const uint32_t* const off = threadOffsets(y_idx_case, x_idx_case, xyLength, width);
  const uint32_t* __restrict o = off;
  const Checks chk(xyLength);
#if PW_COMPARE_AVX2
  if (xyLength > 0 && D <= 32 && haveAvx2()) {
    if (D <= 16) {
      return exactNolimitNarrowAvx2<1>(data, o, xyLength, width, total, data_min_y, data_max_y, data_min_x, D, chk,
                                       valueAxis);
    }
    return exactNolimitNarrowAvx2<2>(data, o, xyLength, width, total, data_min_y, data_max_y, data_min_x, D, chk,
                                     valueAxis);
  }
#endif
  const u16x8 ones8 = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::vector<u16x8> acc(static_cast<size_t>(G)), keep(static_cast<size_t>(G));
  uint32_t best = 0;
  for (int64_t dy = data_min_y; dy < data_max_y; ++dy) {
    const int64_t base = dy * width + data_min_x;
    u16x8* __restrict a = acc.data();
    u16x8* __restrict k = keep.data();
    for (int64_t g = 0; g < G; ++g) {
      a[g] = u16x8{0, 0, 0, 0, 0, 0, 0, 0};
      k[g] = ones8;
    }
    u16x8 accR = {0, 0, 0, 0, 0, 0, 0, 0};
    int64_t alive = G;
    for (uint32_t p = 0; p < xyLength; ++p) {
      if (alive == 0 && R == 0) break;
      const int64_t start = static_cast<int64_t>(o[p]) + base;
      const bool half = p == chk.halfIdx;
      if (alive > 0) {
        if (start >= 0 && start + 8 * G <= total) {
          // Every group's strip lies inside the page.
          const uint8_t* b = data + start;
          for (int64_t g = 0; g < G; ++g) a[g] += load8(b + 8 * g) & k[g];
          if (half) {
            for (int64_t g = 0; g < G; ++g) {
              if (halfCheck<u16x8, 8>(a[g], b + 8 * g, chk.halfTh)) {
                k[g] = u16x8{0, 0, 0, 0, 0, 0, 0, 0};
                --alive;
              }
            }
          }
        } else {
          for (int64_t g = 0; g < G; ++g) {
            const int64_t s = start + 8 * g;
            if (s < 0 || s + 8 > total) continue;
            a[g] += load8(data + s) & k[g];
            // Before the check every lane is kept, so a stopped group is only ever one that
            // stopped here.
            if (half && halfCheck<u16x8, 8>(a[g], data + s, chk.halfTh)) {
              k[g] = u16x8{0, 0, 0, 0, 0, 0, 0, 0};
              --alive;
            }
          }
        }
      }
      if (R > 0) {
        const int64_t s = start + 8 * G;
        if (s >= 0 && s + R <= total) {
          if (s + 8 <= total) {
            accR += load8(data + s);  // lanes from R on are never looked at
          } else {
            for (int64_t j = 0; j < R; ++j) accR[j] = static_cast<uint16_t>(accR[j] + data[s + j]);
          }
        }
      }
    }
    for (int64_t g = 0; g < G; ++g) takeBestOf(a[g], 8, data_min_x + 8 * g, dy, best, valueAxis);
    takeBestOf(accR, R, data_min_x + 8 * G, dy, best, valueAxis);
  }
  return best;
}

// ---- Operations ----

namespace {

enum class Kind { Coarse, CoarseNolimit, Exact, ExactNolimit };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Coarse:
      return "modelCompareCoarse";
    case Kind::CoarseNolimit:
      return "modelCompareCoarseNolimit";
    case Kind::Exact:
      return "modelCompareExact";
    case Kind::ExactNolimit:
      return "modelCompareExactNolimit";
  }
  return "modelCompare";
}

#if PW_COMPARE_AVX2
// The largest x and y of the first points, 16 at a time; returns how many were looked at.
__attribute__((target("avx2"))) size_t largestAvx2(const uint16_t* xs, const uint16_t* ys, size_t n, uint16_t& maxX,
                                                   uint16_t& maxY) {
  __m256i mx = _mm256_setzero_si256(), my = _mm256_setzero_si256();
  size_t p = 0;
  for (; p + 16 <= n; p += 16) {
    mx = _mm256_max_epu16(mx, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + p)));
    my = _mm256_max_epu16(my, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + p)));
  }
  alignas(32) uint16_t lx[16], ly[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lx), mx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(ly), my);
  for (int k = 0; k < 16; ++k) {
    maxX = std::max(maxX, lx[k]);
    maxY = std::max(maxY, ly[k]);
  }
  return p;
}
#endif

std::optional<CompareWindow> clampWindow(const CompareWindow& window, int width, int height, const FeatureSet& set) {
  // The set's box as its range gives it, taken as 16-bit sizes; a set whose points reach
  // past that box is measured by its points, so that no shift can read outside the page.
  const size_t n = set.size;
  int64_t modelW = static_cast<uint16_t>(set.range[1] - set.range[0] + 1);
  int64_t modelH = static_cast<uint16_t>(set.range[3] - set.range[2] + 1);
  uint16_t maxX = 0, maxY = 0;
  size_t p = 0;
#if PW_COMPARE_AVX2
  if (haveAvx2()) p = largestAvx2(set.x, set.y, n, maxX, maxY);
#endif
  for (; p < n; ++p) {
    maxX = std::max(maxX, set.x[p]);
    maxY = std::max(maxY, set.y[p]);
  }
  if (n > 0) {
    modelW = std::max<int64_t>(modelW, int64_t{maxX} + 1);
    modelH = std::max<int64_t>(modelH, int64_t{maxY} + 1);
  }
  const int64_t xMin = std::max<int64_t>(window[0], 0);
  const int64_t xMax = std::min<int64_t>(window[1], width - modelW);
  const int64_t yMin = std::max<int64_t>(window[2], 0);
  const int64_t yMax = std::min<int64_t>(window[3], height - modelH);
  if (!(yMin < yMax && xMin < xMax)) return std::nullopt;
  return CompareWindow{xMin, xMax, yMin, yMax};
}

compareChanInfo zeroReply(int64_t modelID) {
  compareChanInfo r;
  r.modelID = modelID;
  return r;
}

compareChanInfo runCompare(Kind kind, int64_t modelID, const GrayMatrix& page, int width, int height,
                           const CompareWindow& window, const FeatureSet& set) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (width <= 0 || height <= 0 || static_cast<int64_t>(page.size()) < pixels || set.size > UINT32_MAX ||
      (set.size > 0 && (set.x == nullptr || set.y == nullptr))) {
    return zeroReply(modelID);
  }
  int64_t xMin = window[0], xMax = window[1], yMin = window[2], yMax = window[3];
  const uint32_t n = static_cast<uint32_t>(set.size);
  int32_t valueAxis[2] = {0, 0};
  uint32_t count = 0;

  if (kind == Kind::Coarse || kind == Kind::Exact) {
    const std::optional<CompareWindow> w = clampWindow(window, width, height, set);
    if (!w) return zeroReply(modelID);
    xMin = (*w)[0];
    xMax = (*w)[1];
    yMin = (*w)[2];
    yMax = (*w)[3];
    if (kind == Kind::Coarse) {
      count = modelCompareCoarseCase(page.data(), set.y, set.x, n, width, height, yMin, yMax, xMin, xMax, valueAxis);
    } else {
      count = modelCompareExactCase(page.data(), set.y, set.x, n, width, yMin, yMax, xMin, xMax, valueAxis);
    }
  } else {
    if (!(yMin <= yMax && xMin <= xMax)) return zeroReply(modelID);
    if (kind == Kind::CoarseNolimit) {
      count =
          modelCompareCoarseNolimitCase(page.data(), set.y, set.x, n, width, height, yMin, yMax, xMin, xMax, valueAxis);
    } else {
      count =
          modelCompareExactNolimitCase(page.data(), set.y, set.x, n, width, height, yMin, yMax, xMin, xMax, valueAxis);
    }
  }
  compareChanInfo r;
  r.modelID = modelID;
  // An empty set gives 0/0: not a number, which loses every comparison of the searches.
  r.valueOut = static_cast<float>(count) / static_cast<float>(n);
  r.xIdx = valueAxis[0];
  r.yIdx = valueAxis[1];
  return r;
}

compareChanInfo safeCompare(Kind kind, int64_t modelID, const GrayMatrix& page, int width, int height,
                            const CompareWindow& window, const FeatureSet& set) {
  try {
    return runCompare(kind, modelID, page, width, height, window, set);
  } catch (const std::exception& e) {
    Println(std::string(kindName(kind)) + "模块处理有异常, 异常信息:", e.what());
  } catch (...) {
    Println(std::string(kindName(kind)) + "模块处理有异常, 异常信息:", "unknown fault");
  }
  return zeroReply(modelID);
}

void sendCompare(Kind kind, BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                 int height, const CompareWindow& window, const FeatureSet& set) {
  // The answer is made before the queue is touched, and a zero answer stands in for a
  // fault, so the search always gets its one reply.
  reply.put(safeCompare(kind, modelID, page, width, height, window, set));
}

}  // namespace

std::optional<CompareWindow> clampedWindow(const CompareWindow& window, int width, int height, const FeatureSet& set) {
  if (set.size > 0 && (set.x == nullptr || set.y == nullptr)) return std::nullopt;
  return clampWindow(window, width, height, set);
}

compareChanInfo compareCoarse(int64_t modelID, const GrayMatrix& page, int width, int height,
                              const CompareWindow& window, const FeatureSet& set) {
  return safeCompare(Kind::Coarse, modelID, page, width, height, window, set);
}
compareChanInfo compareCoarseNolimit(int64_t modelID, const GrayMatrix& page, int width, int height,
                                     const CompareWindow& window, const FeatureSet& set) {
  return safeCompare(Kind::CoarseNolimit, modelID, page, width, height, window, set);
}
compareChanInfo compareExact(int64_t modelID, const GrayMatrix& page, int width, int height,
                             const CompareWindow& window, const FeatureSet& set) {
  return safeCompare(Kind::Exact, modelID, page, width, height, window, set);
}
compareChanInfo compareExactNolimit(int64_t modelID, const GrayMatrix& page, int width, int height,
                                    const CompareWindow& window, const FeatureSet& set) {
  return safeCompare(Kind::ExactNolimit, modelID, page, width, height, window, set);
}

void modelCompareCoarse(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                        int height, const CompareWindow& window, const FeatureSet& set) {
  sendCompare(Kind::Coarse, reply, modelID, page, width, height, window, set);
}
void modelCompareCoarseNolimit(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                               int height, const CompareWindow& window, const FeatureSet& set) {
  sendCompare(Kind::CoarseNolimit, reply, modelID, page, width, height, window, set);
}
void modelCompareExact(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                       int height, const CompareWindow& window, const FeatureSet& set) {
  sendCompare(Kind::Exact, reply, modelID, page, width, height, window, set);
}
void modelCompareExactNolimit(BoundedQueue<compareChanInfo>& reply, int64_t modelID, const GrayMatrix& page, int width,
                              int height, const CompareWindow& window, const FeatureSet& set) {
  sendCompare(Kind::ExactNolimit, reply, modelID, page, width, height, window, set);
}

}  // namespace pw
