#include "finder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bands.h"
#include "numeric.h"

namespace pw::qr {

namespace {

constexpr int kSearchBands = 8;
constexpr int kMaxCount16 = std::numeric_limits<int16_t>::max();

// Integer part of v + 0.5; false for NaN, infinities and values beyond int.
bool nearest(double v, int& out) { return truncToInt(v + 0.5, out); }

double centerFromEnd(const int c[5], int end) {
  // The difference is a 16-bit quantity on the counters; with sides up to 32767 it fits.
  return static_cast<double>(static_cast<int16_t>(end - c[4] - c[3])) - c[2] / 2.0;
}

int sum5(const int c[5]) { return c[0] + c[1] + c[2] + c[3] + c[4]; }

double dist(double ax, double ay, double bx, double by) {
  double dx = ax - bx, dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

// Shared tail of both cross-checks once the five runs are counted.
CrossCheck finishCrossCheck(const int c[5], int stop, int originalTotal) {
  int total = sum5(c);
  if (total > kMaxCount16) return {};
  if (5 * std::abs(total - originalTotal) >= 2 * originalTotal) return {};
  if (!foundPatternCross(c)) return {};
  return {centerFromEnd(c, stop), total};
}

// The row scan's state: the five run counters and the run being counted (0, 2, 4 black,
// 1, 3 white). The state carries over from one row to the next of a band; the counters
// start at zero on every row. The scan goes by runs of equal pixels: a run split in two
// ends in the same state as the run taken at once, pixel by pixel.
struct RowScan {
  const BilevelPage& page;
  std::vector<FinderCentre>& out;
  int row = 0;
  int state = 0;
  int c[5] = {0, 0, 0, 0, 0};

  // A white pixel at column x right after the fifth run: a confirmed pattern starts the
  // counting afresh, otherwise the last three runs become the first three of the next try.
  void whiteAfterFifth(int x) {
    if (foundPatternCross(c) && handlePossibleCenter(c, x, row, page, out)) {
      c[0] = c[1] = c[2] = c[3] = c[4] = 0;
      state = 0;
    } else {
      c[0] = c[2];
      c[1] = c[3];
      c[2] = c[4];
      c[3] = 1;
      c[4] = 0;
      state = 3;
    }
  }

  void blackRun(int n) {
    if (state == 1 || state == 3) ++state;
    c[state] += n;
  }

  // n > 0 white pixels from column x on.
  void whiteRun(int x, int n) {
    if (state == 4) {
      whiteAfterFifth(x);
      if (--n == 0) return;
    }
    if (state == 0 || state == 2) ++state;
    c[state] += n;
  }

  // The n <= 32 pixels from column x on, bit i of mask set where pixel x + i is black.
  void maskRuns(uint32_t mask, int x, int n) {
    int i = 0;
    while (i < n) {
      const uint64_t rest = static_cast<uint64_t>(mask) >> i;
      if (rest & 1) {
        const int len = std::min(n - i, __builtin_ctzll(~rest));
        blackRun(len);
        i += len;
      } else {
        const int len = rest == 0 ? n - i : std::min(n - i, __builtin_ctzll(rest));
        whiteRun(x + i, len);
        i += len;
      }
    }
  }
};

// Bit i set where p[i] >= th, for the n <= 32 bytes at p.
uint32_t blackMask(const uint8_t* p, int n, int th) {
#if defined(__SSE2__)
  if (n == 32) {
    const __m128i t = _mm_set1_epi8(static_cast<char>(th));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    // Unsigned a >= t exactly where max(a, t) == a.
    const uint32_t lo = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(a, t), a)));
    const uint32_t hi = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(b, t), b)));
    return lo | (hi << 16);
  }
#endif
  uint32_t m = 0;
  for (int i = 0; i < n; ++i) m |= static_cast<uint32_t>(p[i] >= th) << i;
  return m;
}

// The largest of the n <= 32 bytes at p.
uint8_t darkestOf(const uint8_t* p, int n) {
#if defined(__SSE2__)
  if (n == 32) {
    __m128i m = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xff);
  }
#endif
  return *std::max_element(p, p + n);
}

// Scans one band of rows; sightings in the order seen. Blocks whose darkest pixel stays
// below the threshold pass as one white run.
void fpSearchCase2(const BilevelPage& page, const ScanMap& map, int firstRow, int endRow, int rowStep,
                   std::vector<FinderCentre>& out) {
  RowScan s{page, out};
  const int w = page.width;
  const int th = std::max(page.darkTH, 0);  // below 0 all is black as at 0; the masks take bytes
  const int blocks = map.blocks();
  for (int row = firstRow; row < endRow; row += rowStep) {
    s.row = row;
    s.c[0] = s.c[1] = s.c[2] = s.c[3] = s.c[4] = 0;
    const uint8_t* line = page.bits + static_cast<size_t>(row) * static_cast<size_t>(w);
    const uint8_t* darkest = map.row(row);
    for (int b = 0; b < blocks;) {
      const int x = b * ScanMap::kBlock;
      if (darkest[b] < th) {
        int e = b + 1;
        while (e < blocks && darkest[e] < th) ++e;
        s.whiteRun(x, std::min(w, e * ScanMap::kBlock) - x);
        b = e;
        continue;
      }
      const int n = std::min(ScanMap::kBlock, w - x);
      s.maskRuns(blackMask(line + x, n, th), x, n);
      ++b;
    }
  }
}

}  // namespace

bool foundPatternCross(const int c[5]) {
  int total = sum5(c);
  if (total < 7) return false;
  double module = total * 0.142857;
  double tol = 0.75 * module;
  return std::fabs(module - c[0]) < tol && std::fabs(module - c[1]) < tol && std::fabs(module - c[3]) < tol &&
         std::fabs(module - c[4]) < tol && std::fabs(3 * module - c[2]) < 2 * tol;
}

namespace {

// The five-run check along one line of the page (a column or a row) through position start:
// black(k) reads module k of the line, n is the line's length.
template <class Black>
CrossCheck crossCheckLine(int start, int n, int originalTotal, Black black) {
  int m = static_cast<int>(originalTotal / 7.0 + 0.5);
  int maxMid = 6 * m, maxOuter = 2 * m;
  int c[5] = {0, 0, 0, 0, 0};
  int i = start;
  while (i >= 0 && black(i) && c[2] <= maxMid) {
    ++c[2];
    --i;
  }
  if (i <= 0 || c[2] >= maxMid) return {};
  while (i >= 0 && !black(i) && c[1] <= maxOuter) {
    ++c[1];
    --i;
  }
  if (i <= 0 || c[1] >= maxOuter) return {};
  while (i >= 0 && black(i) && c[0] <= maxOuter) {
    ++c[0];
    --i;
  }
  if (i <= 0 || c[0] >= maxOuter) return {};
  i = start + 1;
  while (i < n && black(i) && c[2] <= maxMid) {
    ++c[2];
    ++i;
  }
  if (i >= n - 1 || c[2] >= maxMid) return {};
  while (i < n && !black(i) && c[3] <= maxOuter) {
    ++c[3];
    ++i;
  }
  if (i >= n - 1 || c[3] >= maxOuter) return {};
  while (i < n && black(i) && c[4] <= maxOuter) {
    ++c[4];
    ++i;
  }
  if (c[4] >= maxOuter) return {};
  return finishCrossCheck(c, i, originalTotal);
}

}  // namespace

CrossCheck crossCheckVertical(int startRow, int col, int originalTotal, const BilevelPage& page) {
  const int h = page.height;
  if (col < 0 || col >= page.width || startRow < 0 || startRow >= h || originalTotal <= 0) return {};
  return crossCheckLine(startRow, h, originalTotal, [&](int i) { return page.black(col, i); });
}

CrossCheck crossCheckHorizontal(int startCol, int row, int originalTotal, const BilevelPage& page) {
  const int w = page.width;
  if (row < 0 || row >= page.height || startCol < 0 || startCol >= w || originalTotal <= 0) return {};
  return crossCheckLine(startCol, w, originalTotal, [&](int j) { return page.black(j, row); });
}

bool handlePossibleCenter(const int c[5], int endCol, int row, const BilevelPage& page,
                          std::vector<FinderCentre>& sightings) {
  int total = sum5(c);
  double cx0 = centerFromEnd(c, endCol);
  int ncx0 = 0, tcx0 = 0;
  if (!nearest(cx0, ncx0) || ncx0 >= page.width - 1) return false;
  if (!truncToInt(cx0, tcx0)) return false;
  CrossCheck v = crossCheckVertical(row, tcx0, total, page);
  int ncy = 0;
  if (!(v.centre > 0) || !nearest(v.centre, ncy) || ncy >= page.height - 1) return false;
  CrossCheck hz = crossCheckHorizontal(tcx0, ncy, total, page);
  if (!(hz.centre > 0)) return false;
  // The two totals were summed in a 16-bit counter; a sum that would not fit is refused
  // rather than wrapped into a wrong module size.
  int sum = v.total + hz.total;
  if (sum > kMaxCount16) return false;
  sightings.push_back({hz.centre, v.centre, sum / 7.0 / 2.0});
  return true;
}

ScanMap::ScanMap(const BilevelPage& page, int rowStep)
    : bits_(page.bits),
      width_(page.width),
      height_(page.height),
      rowStep_(rowStep),
      blocks_(page.width > 0 ? (page.width + kBlock - 1) / kBlock : 0) {
  if (page.width <= 0 || page.height <= 0 || rowStep < 1) return;
  darkest_.assign(static_cast<size_t>(height_) * static_cast<size_t>(blocks_), 0);
  // The rows of fpSearchMain's bands.
  std::vector<int> b = bandBounds(page.height, kSearchBands);
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    jobs.emplace_back([&, i] {
      for (int r = b[i]; r < b[i + 1]; r += rowStep) {
        const uint8_t* line = page.bits + static_cast<size_t>(r) * static_cast<size_t>(width_);
        uint8_t* out = darkest_.data() + static_cast<size_t>(r) * static_cast<size_t>(blocks_);
        for (int k = 0; k < blocks_; ++k) {
          const int x = k * kBlock;
          out[k] = darkestOf(line + x, std::min(kBlock, width_ - x));
        }
      }
    });
  }
  runParallel(jobs);
}

bool ScanMap::fits(const BilevelPage& page, int rowStep) const {
  return page.bits == bits_ && page.width == width_ && page.height == height_ && rowStep == rowStep_;
}

std::vector<FinderCentre> fpSearchMain(const BilevelPage& page, int rowStep, const ScanMap* map) {
  std::vector<FinderCentre> centres;
  if (page.width <= 0 || page.height <= 0 || rowStep < 1) return centres;
  std::optional<ScanMap> own;
  if (map == nullptr || !map->fits(page, rowStep)) map = &own.emplace(page, rowStep);
  std::vector<int> b = bandBounds(page.height, kSearchBands);
  size_t n = b.size() - 1;
  std::vector<std::vector<FinderCentre>> perBand(n);
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < n; ++i) {
    jobs.emplace_back([&, i] { fpSearchCase2(page, *map, b[i], b[i + 1], rowStep, perBand[i]); });
  }
  runParallel(jobs);
  // Merge in band order so that the centre list never depends on task timing: the first
  // sighting of a pattern is its centre, later ones within 1.5 modules are the same one.
  for (const auto& band : perBand) {
    for (const FinderCentre& s : band) {
      bool known = false;
      double lim = 1.5 * s.moduleSize;
      for (const FinderCentre& k : centres) {
        if (std::fabs(k.x - s.x) <= lim && std::fabs(k.y - s.y) <= lim) {
          known = true;
          break;
        }
      }
      if (!known) centres.push_back(s);
    }
  }
  return centres;
}

std::vector<FinderTriple> fpMatch(const std::vector<FinderCentre>& centres, int width, int height, bool exhaustive,
                                  size_t maxTriples) {
  std::vector<FinderTriple> triples;
  double q = static_cast<double>(std::min(width, height) / 4);
  size_t n = centres.size();
  for (size_t a = 0; a < n; ++a) {
    const FinderCentre& A = centres[a];
    for (size_t b = a + 1; b < n; ++b) {
      const FinderCentre& B = centres[b];
      if (A.moduleSize > 1.5 * B.moduleSize || B.moduleSize > 1.5 * A.moduleSize) continue;
      double ab = dist(A.x, A.y, B.x, B.y);
      if (ab >= q) continue;
      for (size_t c = b + 1; c < n; ++c) {
        const FinderCentre& C = centres[c];
        if (1.5 * C.moduleSize < A.moduleSize || C.moduleSize > 1.5 * A.moduleSize ||
            C.moduleSize > 1.5 * B.moduleSize || B.moduleSize > 1.5 * C.moduleSize) {
          continue;
        }
        double ac = dist(A.x, A.y, C.x, C.y);
        if (ac > 2 * ab || ab > 2 * ac) continue;
        double bc = dist(B.x, B.y, C.x, C.y);
        int longestIdx = 0;
        double longest = ab;
        if (ac > longest) {
          longestIdx = 1;
          longest = ac;
        }
        if (bc > longest) {
          longestIdx = 2;
          longest = bc;
        }
        double s1 = 0, s2 = 0;
        const FinderCentre *X, *U, *V;
        switch (longestIdx) {
          case 0:
            s1 = ac;
            s2 = bc;
            X = &C;
            U = &B;
            V = &A;
            break;
          case 1:
            s1 = ab;
            s2 = bc;
            X = &B;
            U = &C;
            V = &A;
            break;
          default:
            s1 = ab;
            s2 = ac;
            X = &A;
            U = &C;
            V = &B;
            break;
        }
        double mean = (s1 + s2) / 2;
        if (!(1.2 * mean < longest && longest < 1.6 * mean && longest < q)) continue;
        if (s1 < 0.9 * mean || s1 > 1.1 * mean || s2 < 0.9 * mean || s2 > 1.1 * mean) continue;
        FinderTriple t;
        if ((U->x - X->x) * (V->y - X->y) > (U->y - X->y) * (V->x - X->x)) {
          t.p = {V->x, V->y, X->x, X->y, U->x, U->y};
        } else {
          t.p = {U->x, U->y, X->x, X->y, V->x, V->y};
        }
        triples.push_back(t);
        if (!exhaustive && triples.size() > maxTriples) return triples;
      }
    }
  }
  if (!exhaustive) return triples;
  static constexpr double kOffsets[5][2] = {{-0.5, 0}, {0, -0.5}, {0, 0}, {0, 0.5}, {0.5, 0}};
  std::vector<FinderTriple> variants;
  variants.reserve(triples.size() * 125);
  for (const FinderTriple& t : triples) {
    for (const auto& o0 : kOffsets) {
      for (const auto& o1 : kOffsets) {
        for (const auto& o2 : kOffsets) {
          FinderTriple v = t;
          v.p[0] += o0[0];
          v.p[1] += o0[1];
          v.p[2] += o1[0];
          v.p[3] += o1[1];
          v.p[4] += o2[0];
          v.p[5] += o2[1];
          variants.push_back(v);
        }
      }
    }
  }
  return variants;
}

}  // namespace pw::qr
