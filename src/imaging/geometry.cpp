#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "bands.h"
#include "cpu_features.h"
#include "codec.h"
#include "numeric.h"
#include "scratch_page.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PW_GEOMETRY_AVX2 1
#endif

namespace pw {

namespace {

// Whole size of a float side: add 0.5 and truncate; false unless 0..32767.
bool wholeSide(float v, int& out) { return truncToInt(v + 0.5f, out, 0, kMaxPictureSide); }

bool fits(size_t bytes, int w, int h) { return bytes >= static_cast<size_t>(w) * static_cast<size_t>(h); }

// The bilinear rule shared by the resize and turn kernels. fx and fy may be slightly
// negative in the turn kernel (positions just above -1 use row or column 0).
inline uint8_t bilinear(const uint8_t* src, size_t stride, int x0, int y0, float fx, float fy) {
  const uint8_t* p = src + static_cast<size_t>(y0) * stride + static_cast<size_t>(x0);
  const uint8_t s1 = p[0], s2 = p[1], s3 = p[stride], s4 = p[stride + 1];
  if ((s1 | s2 | s3 | s4) == 0) return 0;
  const float fxy = fx * fy;
  float v = s1 > 0 ? (1.0f - fx - fy + fxy) * static_cast<float>(s1) + 0.5f : 0.5f;
  if (s2 > 0) v += static_cast<float>(s2) * (fx - fxy);
  if (s3 > 0) v += static_cast<float>(s3) * (fy - fxy);
  if (s4 > 0) v += static_cast<float>(s4) * fxy;
  if (v > 255.0f) return 255;
  // Negative weights at the -1..0 edge can push v below zero: that is white, not a wrap.
  if (v < 0.0f) return 0;
  return static_cast<uint8_t>(v);
}

#if PW_GEOMETRY_AVX2

// The bilinear rule for eight output pixels at once, in the same single-precision operations
// in the same order as bilinear(), so every byte comes out the same: a zero source byte
// adds a zero product, which leaves the sum as the skipped addition does, and four zero
// bytes give 0.5, which truncates to 0. idx holds y0 * stride + x0 of each pixel; lanes
// outside keep give 0. Reads the four bytes from idx and from idx + stride.
__attribute__((target("avx2"))) inline __m128i bilinear8(const uint8_t* src, int stride, __m256i idx, __m256 fx,
                                                         __m256 fy, __m256 keep) {
  const __m256i ff = _mm256_set1_epi32(0xFF);
  idx = _mm256_and_si256(idx, _mm256_castps_si256(keep));
  const __m256i top = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), idx, 1);
  const __m256i bottom =
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), _mm256_add_epi32(idx, _mm256_set1_epi32(stride)), 1);
  const __m256 s1 = _mm256_cvtepi32_ps(_mm256_and_si256(top, ff));
  const __m256 s2 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(top, 8), ff));
  const __m256 s3 = _mm256_cvtepi32_ps(_mm256_and_si256(bottom, ff));
  const __m256 s4 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(bottom, 8), ff));
  const __m256 fxy = _mm256_mul_ps(fx, fy);
  const __m256 w1 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), fx), fy), fxy);
  __m256 v = _mm256_add_ps(_mm256_mul_ps(w1, s1), _mm256_set1_ps(0.5f));
  v = _mm256_add_ps(v, _mm256_mul_ps(s2, _mm256_sub_ps(fx, fxy)));
  v = _mm256_add_ps(v, _mm256_mul_ps(s3, _mm256_sub_ps(fy, fxy)));
  v = _mm256_add_ps(v, _mm256_mul_ps(s4, fxy));
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  __m256i r = _mm256_and_si256(_mm256_cvttps_epi32(v), _mm256_castps_si256(keep));
  // Eight 32-bit values to eight bytes.
  const __m128i lo = _mm256_castsi256_si128(r), hi = _mm256_extracti128_si256(r, 1);
  const __m128i w16 = _mm_packus_epi32(lo, hi);
  return _mm_packus_epi16(w16, w16);
}

// True when the bytes of rows y0 .. y1 from column x0 to x1 (all included) are zero: then
// every output pixel whose four source pixels lie there is 0 (the rule's all-white case), and
// the zero-filled output already holds it. False, so that the caller computes, also when the
// stretch is wider than 16 bytes or taller than 4 rows. Reads 16 bytes from column x0 of each
// row: the caller makes sure they lie inside the picture.
__attribute__((target("avx2"))) inline bool zeroPatch(const uint8_t* src, int stride, int x0, int x1, int y0, int y1) {
  // The first len bytes of kMask + 16 - len are 0xFF, the others 0.
  alignas(32) static const uint8_t kMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  const int len = x1 - x0 + 1;
  if (len > 16 || y1 - y0 > 3) return false;
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMask + 16 - len));
  const uint8_t* p = src + static_cast<size_t>(y0) * static_cast<size_t>(stride) + static_cast<size_t>(x0);
  __m128i any = _mm_setzero_si128();
  for (int y = y0; y <= y1; ++y, p += stride)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return _mm_testz_si128(any, mask) != 0;
}

__attribute__((target("avx2"))) inline int minLane(__m256i v) {
  v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_cvtsi256_si32(v);
}

__attribute__((target("avx2"))) inline int maxLane(__m256i v) {
  v = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
  v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0x4E));
  v = _mm256_max_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_cvtsi256_si32(v);
}

// resizeCase's row for the columns from 0 on while eight of them fit before width; returns
// the first column left to the scalar loop. Rows whose lower source row is the last one
// stay scalar, since the gathers read two bytes past x0 + 1. The white check reads 16
// bytes from x0 <= srcWidth - 2 in rows y0 and y0 + 1, inside the picture while row y0 + 2
// exists and a row holds at least 16 bytes.
__attribute__((target("avx2"))) int resizeRowAvx2(uint8_t* out, const uint8_t* src, float x_zoom, int srcWidth, int y0,
                                                  float fy, int width, int stride) {
  const __m256 zoom = _mm256_set1_ps(x_zoom);
  const __m256 fyv = _mm256_set1_ps(fy);
  const __m256i limit = _mm256_set1_epi32(srcWidth - 1);
  const __m256i rowBase = _mm256_set1_epi32(y0 * stride);
  const bool skipWhite = stride >= 16;
  __m256i col = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m256 xf = _mm256_mul_ps(_mm256_cvtepi32_ps(col), zoom);
    const __m256i x0 = _mm256_cvttps_epi32(xf);
    const __m256 keep = _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, x0));
    if (_mm256_movemask_ps(keep) != 0xFF) break;  // the row ends here: the scalar loop stops it
    col = _mm256_add_epi32(col, _mm256_set1_epi32(8));
    // Most of a page is paper: eight pixels over white source bytes are 0. Positions grow
    // along the row, so lanes 0 and 7 hold the smallest and largest x0.
    if (skipWhite && zeroPatch(src, stride, _mm256_cvtsi256_si32(x0), _mm256_extract_epi32(x0, 7) + 1, y0, y0 + 1)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
      continue;
    }
    const __m256 fx = _mm256_sub_ps(xf, _mm256_cvtepi32_ps(x0));
    const __m128i px = bilinear8(src, stride, _mm256_add_epi32(rowBase, x0), fx, fyv, keep);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), px);
  }
  return i;
}

// rotateCase's row for the columns from 0 on while eight of them fit before width; returns
// the first column left to the scalar loop. A lane whose position falls outside writes 0.
__attribute__((target("avx2"))) int rotateRowAvx2(uint8_t* out, const uint8_t* src, const float* dxc, const float* dxs,
                                                  float dys, float dyc, float cxIn, float cyIn, float xLimit,
                                                  float yLimit, int width, int stride) {
  const __m256 dysV = _mm256_set1_ps(dys), dycV = _mm256_set1_ps(dyc);
  const __m256 cxV = _mm256_set1_ps(cxIn), cyV = _mm256_set1_ps(cyIn);
  const __m256 lo = _mm256_set1_ps(-1.0f), xl = _mm256_set1_ps(xLimit), yl = _mm256_set1_ps(yLimit);
  const __m256i strideV = _mm256_set1_epi32(stride);
  const bool skipWhite = stride >= 16;
  int j = 0;
  for (; j + 8 <= width; j += 8) {
    const __m256 x = _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(dxc + j), dysV), cxV);
    const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(dxs + j), dycV), cyV);
    const __m256 keep =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, lo, _CMP_GT_OQ), _mm256_cmp_ps(x, xl, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(y, lo, _CMP_GT_OQ), _mm256_cmp_ps(y, yl, _CMP_LT_OQ)));
    const int m = _mm256_movemask_ps(keep);
    if (m == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_setzero_si128());
      continue;
    }
    const __m256i x0 = _mm256_cvttps_epi32(x), y0 = _mm256_cvttps_epi32(y);
    // Eight pixels over white source bytes are 0 (most of a page is paper). With every lane
    // inside, x0 <= srcXLen - 3 and y0 + 1 <= srcYLen - 2, so the 16-byte reads stay inside
    // the picture while a row holds at least 16 bytes.
    if (m == 0xFF && skipWhite && zeroPatch(src, stride, minLane(x0), maxLane(x0) + 1, minLane(y0), maxLane(y0) + 1)) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_setzero_si128());
      continue;
    }
    const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(x0));
    const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(y0));
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(y0, strideV), x0);
    const __m128i px = bilinear8(src, stride, idx, fx, fy, keep);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), px);
  }
  return j;
}

// rotateImage's point loop, eight points at a time, from point 0 on; returns the first point
// left to the scalar loop, which also meets the first group holding a point outside the box
// or a position outside 16 bits and gives the failure there. A position v truncates into
// -32768..32767 exactly when -32769 < v < 32768 (never for NaN or infinities).
__attribute__((target("avx2"))) size_t turnPointsAvx2(size_t n, const uint16_t* xs, const uint16_t* ys, const float* xc,
                                                      const float* xsn, const float* yc, const float* ysn, float xcen,
                                                      float ycen, int wMax, int hMax, int16_t* ox, int16_t* oy) {
  const __m256i wm = _mm256_set1_epi32(wMax), hm = _mm256_set1_epi32(hMax);
  const __m256 xcv = _mm256_set1_ps(xcen), ycv = _mm256_set1_ps(ycen);
  const __m256 lo = _mm256_set1_ps(-32769.0f), hi = _mm256_set1_ps(32768.0f);
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256i x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + k)));
    const __m256i y = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + k)));
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_cmpgt_epi32(x, wm), _mm256_cmpgt_epi32(y, hm)),
                            _mm256_set1_epi32(-1))) {
      break;
    }
    const __m256 vx = _mm256_add_ps(_mm256_sub_ps(_mm256_i32gather_ps(xc, x, 4), _mm256_i32gather_ps(ysn, y, 4)), xcv);
    const __m256 vy = _mm256_add_ps(_mm256_add_ps(_mm256_i32gather_ps(xsn, x, 4), _mm256_i32gather_ps(yc, y, 4)), ycv);
    const __m256 ok =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(vx, lo, _CMP_GT_OQ), _mm256_cmp_ps(vx, hi, _CMP_LT_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(vy, lo, _CMP_GT_OQ), _mm256_cmp_ps(vy, hi, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(ok) != 0xFF) break;
    const __m256i ix = _mm256_cvttps_epi32(vx), iy = _mm256_cvttps_epi32(vy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ox + k),
                     _mm_packs_epi32(_mm256_castsi256_si128(ix), _mm256_extracti128_si256(ix, 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(oy + k),
                     _mm_packs_epi32(_mm256_castsi256_si128(iy), _mm256_extracti128_si256(iy, 1)));
  }
  return k;
}

// The gathers take 32-bit indices: pictures of fewer than 2^31 - 2 * stride bytes.
bool gatherFits(int stride, int rows) {
  return stride > 0 && rows > 0 && static_cast<int64_t>(stride) * (static_cast<int64_t>(rows) + 2) < (int64_t{1} << 31);
}

#endif  // PW_GEOMETRY_AVX2

}  // namespace

void sincosf32(float degrees, float& sinOut, float& cosOut) {
  const double t = std::numbers::pi * static_cast<double>(degrees) / 180.0;
  sinOut = static_cast<float>(std::sin(t));
  cosOut = static_cast<float>(std::cos(t));
}

PageSize calcRotatedSizeFloatAll(float w, float h, float a) {
  float s, c;
  sincosf32(a, s, c);
  const float hw = (w - 1.0f) / 2.0f, hh = (h - 1.0f) / 2.0f;
  const float cx[4] = {-hw, hw, -hw, hw};
  const float cy[4] = {-hh, -hh, hh, hh};
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const float x = c * cx[i] - s * cy[i];
    const float y = s * cx[i] + c * cy[i];
    if (i == 0 || x < minX) minX = x;
    if (i == 0 || x > maxX) maxX = x;
    if (i == 0 || y < minY) minY = y;
    if (i == 0 || y > maxY) maxY = y;
  }
  return PageSize{maxX - minX + 1.0f, maxY - minY + 1.0f};
}

std::vector<float> rotatePointsFloat(float a, float w, float h, const std::vector<float>& points) {
  const PageSize t = calcRotatedSizeFloatAll(w, h, a);
  float s, c;
  sincosf32(a, s, c);
  const float cxIn = (w - 1.0f) / 2.0f, cyIn = (h - 1.0f) / 2.0f;
  const float cxOut = (t.W - 1.0f) / 2.0f, cyOut = (t.H - 1.0f) / 2.0f;
  std::vector<float> out;
  out.reserve(points.size() & ~size_t{1});
  for (size_t i = 0; i + 1 < points.size(); i += 2) {
    const float dx = points[i] - cxIn, dy = points[i + 1] - cyIn;
    out.push_back(c * dx - s * dy + cxOut);
    out.push_back(s * dx + c * dy + cyOut);
  }
  return out;
}

int pointRotateAxis(float a, float w, float h, const std::vector<float>& points, float& x, float& y) {
  x = 0;
  y = 0;
  if (points.size() < 2) return -1;
  const float m = std::fabs(a);
  x = rotatePointsFloat(m, w, h, points)[0];
  y = rotatePointsFloat(-m, w, h, points)[1];
  return 0;
}

std::vector<float> pointRecovery(float w0, float h0, float w1, float h1, float a, const std::vector<float>& points) {
  const PageSize t = calcRotatedSizeFloatAll(w1, h1, -a);
  std::vector<float> p = rotatePointsFloat(-a, w1, h1, points);
  if (p.size() >= 2) {
    p[0] -= (t.W - w0) / 2.0f;
    p[1] -= (t.H - h0) / 2.0f;
  }
  return p;
}

TurnSums makeTurnSums(float a, int reach) {
  TurnSums t;
  t.a = a;
  sincosf32(a, t.s, t.c);
  const size_t n = static_cast<size_t>(std::max(reach, 0)) + 1;
  t.sumC.resize(n);
  t.sumS.resize(n);
  t.sumC[0] = t.sumS[0] = 0;
  for (size_t i = 1; i < n; ++i) {
    t.sumC[i] = t.sumC[i - 1] + t.c;
    t.sumS[i] = t.sumS[i - 1] + t.s;
  }
  return t;
}

namespace {

bool turnableBox(float a, float w, float h) {
  return std::isfinite(a) && std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0 && w <= kMaxPictureSide &&
         h <= kMaxPictureSide;
}

// The turn of n points with sums reaching at least floor(w) and floor(h).
int turnWithSums(const TurnSums& sums, float w, float h, const uint16_t* xs, const uint16_t* ys, size_t n, int16_t* ox,
                 int16_t* oy, PageSize& turned) {
  const PageSize t = calcRotatedSizeFloatAll(w, h, sums.a);
  const float s = sums.s, c = sums.c;
  const int wMax = static_cast<int>(w), hMax = static_cast<int>(h);
  const float* sc = sums.sumC.data();
  const float* ss = sums.sumS.data();
  const float hw = (w - 1.0f) / 2.0f, hh = (h - 1.0f) / 2.0f;
  const float xcen = -hw * c + hh * s + (t.W - 1.0f) / 2.0f + 0.5f;
  const float ycen = -hw * s - hh * c + (t.H - 1.0f) / 2.0f + 0.5f;
  size_t k = 0;
#if PW_GEOMETRY_AVX2
  if (haveAvx2()) k = turnPointsAvx2(n, xs, ys, sc, ss, sc, ss, xcen, ycen, wMax, hMax, ox, oy);
#endif
  for (; k < n; ++k) {
    const int x = xs[k], y = ys[k];
    if (x > wMax || y > hMax) return -1;
    int vx, vy;
    if (!truncToInt(sc[static_cast<size_t>(x)] - ss[static_cast<size_t>(y)] + xcen, vx, -32768, 32767) ||
        !truncToInt(ss[static_cast<size_t>(x)] + sc[static_cast<size_t>(y)] + ycen, vy, -32768, 32767)) {
      return -1;
    }
    ox[k] = static_cast<int16_t>(vx);
    oy[k] = static_cast<int16_t>(vy);
  }
  turned = t;
  return 0;
}

}  // namespace

int rotateImage(float a, float w, float h, const std::vector<uint16_t>& xs, const std::vector<uint16_t>& ys,
                std::vector<int16_t>& xsOut, std::vector<int16_t>& ysOut, PageSize& turned) {
  xsOut.clear();
  ysOut.clear();
  turned = PageSize{};
  if (!turnableBox(a, w, h) || ys.size() < xs.size()) return -1;
  // Products from sums built by repeated addition: no multiplication per point.
  const TurnSums sums = makeTurnSums(a, std::max(static_cast<int>(w), static_cast<int>(h)));
  std::vector<int16_t> ox(xs.size()), oy(xs.size());
  PageSize t;
  if (turnWithSums(sums, w, h, xs.data(), ys.data(), xs.size(), ox.data(), oy.data(), t) != 0) return -1;
  xsOut = std::move(ox);
  ysOut = std::move(oy);
  turned = t;
  return 0;
}

int rotateImage(const TurnSums& sums, float w, float h, const uint16_t* xs, const uint16_t* ys, size_t n,
                int16_t* xsOut, int16_t* ysOut, PageSize& turned) {
  turned = PageSize{};
  if (!turnableBox(sums.a, w, h)) return -1;
  const int need = std::max(static_cast<int>(w), static_cast<int>(h));
  if (sums.reach() >= need && sums.sumS.size() == sums.sumC.size())
    return turnWithSums(sums, w, h, xs, ys, n, xsOut, ysOut, turned);
  return turnWithSums(makeTurnSums(sums.a, need), w, h, xs, ys, n, xsOut, ysOut, turned);
}

void resizeCase(uint8_t* dst, const uint8_t* src, float x_zoom, float y_zoom, int srcWidth, int srcHeight,
                int heightStart, int heightEnd, int width) {
  const size_t stride = static_cast<size_t>(srcWidth);
  for (int r = heightStart; r < heightEnd; ++r) {
    // Positions from the row and column numbers themselves, so that every band count
    // gives the same picture.
    const float yf = static_cast<float>(r) * y_zoom;
    const int y0 = static_cast<int>(yf);
    uint8_t* out = dst + static_cast<size_t>(r) * static_cast<size_t>(width);
    // Every output byte is written here: the output may hold an earlier page's bytes.
    if (y0 >= srcHeight - 1) {
      std::memset(out, 0, static_cast<size_t>(width));
      continue;
    }
    const float fy = yf - static_cast<float>(y0);
    int i = 0;
#if PW_GEOMETRY_AVX2
    if (y0 + 2 < srcHeight && haveAvx2() && gatherFits(srcWidth, srcHeight)) {
      i = resizeRowAvx2(out, src, x_zoom, srcWidth, y0, fy, width, srcWidth);
    }
#endif
    for (; i < width; ++i) {
      const float xf = static_cast<float>(i) * x_zoom;
      const int x0 = static_cast<int>(xf);
      if (x0 >= srcWidth - 1) break;  // positions only grow along the row
      out[i] = bilinear(src, stride, x0, y0, xf - static_cast<float>(x0), fy);
    }
    if (i < width) std::memset(out + i, 0, static_cast<size_t>(width - i));
  }
}

int ResizeFloat(const GrayMatrix& m, PageSize size, float rx, float ry, GrayMatrix& out, PageSize& outSize, int& outW,
                int& outH, int bands) {
  // A failure leaves the output empty; called on its own source it always was.
  if (&out == &m) out.clear();
  outSize = PageSize{};
  outW = outH = 0;
  int sw, sh;
  if (!std::isfinite(rx) || !std::isfinite(ry) || rx <= 0 || ry <= 0 || !wholeSide(size.W, sw) ||
      !wholeSide(size.H, sh) || !fits(m.size(), sw, sh)) {
    out.clear();
    return -1;
  }
  const PageSize ns{size.W / rx, size.H / ry};
  int W, H;
  if (!wholeSide(ns.W, W) || !wholeSide(ns.H, H)) {
    out.clear();
    return -1;
  }
  // The output is filled in the room it already has, unless it is the source itself; the
  // kernel writes every byte, so what the room held is not cleared first.
  GrayMatrix own;
  GrayMatrix& dst = &out == &m ? own : out;
  sizeForOverwrite(dst, static_cast<size_t>(W) * static_cast<size_t>(H));
  runBands(H, bands, [&](int begin, int end) { resizeCase(dst.data(), m.data(), rx, ry, sw, sh, begin, end, W); });
  if (&dst != &out) out = std::move(dst);
  outSize = ns;
  outW = W;
  outH = H;
  return 0;
}

int pageResize(const PageSet& pages, float rx, float ry, PageSet& out, int bands) {
  PageSet result;
  for (const auto& [page, gray] : pages.gray) {
    auto red = pages.red.find(page);
    auto size = pages.size.find(page);
    if (red == pages.red.end() || size == pages.size.end()) {
      out = PageSet{};
      return -1;
    }
    GrayMatrix g, r;
    PageSize gs, rs;
    int w, h;
    if (ResizeFloat(gray, size->second, rx, ry, g, gs, w, h, bands) != 0 ||
        ResizeFloat(red->second, size->second, rx, ry, r, rs, w, h, bands) != 0) {
      out = PageSet{};
      return -1;
    }
    result.gray[page] = std::move(g);
    result.red[page] = std::move(r);
    result.size[page] = gs;
  }
  out = std::move(result);
  return 0;
}

void rotateCase(uint8_t* dst, const uint8_t* src, float asin, float acos, float widthIn, float heightIn, float widthOut,
                float heightOut, int srcXLen, int srcYLen, int width, int height, int heightStart, int heightEnd) {
  const float cxIn = (widthIn - 1.0f) / 2.0f, cyIn = (heightIn - 1.0f) / 2.0f;
  const float cxOut = (widthOut - 1.0f) / 2.0f, cyOut = (heightOut - 1.0f) / 2.0f;
  const float xLimit = static_cast<float>(srcXLen - 2), yLimit = static_cast<float>(srcYLen - 2);
  const size_t stride = static_cast<size_t>(srcXLen);
  // Column products once per band; each is the product the formula names, so the
  // positions do not depend on where a band starts.
  std::vector<float> dxc(static_cast<size_t>(width)), dxs(static_cast<size_t>(width));
  for (int j = 0; j < width; ++j) {
    const float dx = static_cast<float>(j) - cxOut;
    dxc[static_cast<size_t>(j)] = dx * acos;
    dxs[static_cast<size_t>(j)] = dx * asin;
  }
  for (int r = heightStart; r < heightEnd && r < height; ++r) {
    const float dy = static_cast<float>(r) - cyOut;
    const float dys = dy * asin, dyc = dy * acos;
    uint8_t* out = dst + static_cast<size_t>(r) * static_cast<size_t>(width);
    int j = 0;
#if PW_GEOMETRY_AVX2
    if (haveAvx2() && gatherFits(srcXLen, srcYLen)) {
      j = rotateRowAvx2(out, src, dxc.data(), dxs.data(), dys, dyc, cxIn, cyIn, xLimit, yLimit, width, srcXLen);
    }
#endif
    for (; j < width; ++j) {
      const float x = dxc[static_cast<size_t>(j)] - dys + cxIn;
      const float y = dxs[static_cast<size_t>(j)] + dyc + cyIn;
      // x0 = trunc(x) lies in [0, srcXLen - 2) exactly when -1 < x < srcXLen - 2.
      if (!(x > -1.0f && x < xLimit && y > -1.0f && y < yLimit)) {
        out[j] = 0;  // every output byte is written: the output may hold an earlier page's bytes
        continue;
      }
      const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
      out[j] = bilinear(src, stride, x0, y0, x - static_cast<float>(x0), y - static_cast<float>(y0));
    }
  }
}

namespace {

// Shared checks of the turn operations: source and output sizes.
bool turnSizes(float a, size_t bytes, float w, float h, int& sx, int& sy, PageSize& t, int& ow, int& oh) {
  if (!std::isfinite(a) || !std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) return false;
  if (!wholeSide(w, sx) || !wholeSide(h, sy) || !fits(bytes, sx, sy)) return false;
  t = calcRotatedSizeFloatAll(w, h, a);
  return wholeSide(t.W, ow) && wholeSide(t.H, oh);
}

}  // namespace

int rotatedSize(float a, size_t bytes, float w, float h, PageSize& turned) {
  turned = PageSize{};
  int sx, sy, ow, oh;
  PageSize t;
  if (!turnSizes(a, bytes, w, h, sx, sy, t, ow, oh)) return -1;
  turned = t;
  return 0;
}

int rotateFloat(float a, const GrayMatrix& m, float w, float h, GrayMatrix& out, PageSize& turned, int bands) {
  // A failure leaves the output empty; called on its own source it always was.
  if (&out == &m) out.clear();
  turned = PageSize{};
  int sx, sy, ow, oh;
  PageSize t;
  if (!turnSizes(a, m.size(), w, h, sx, sy, t, ow, oh)) {
    out.clear();
    return -1;
  }
  float s, c;
  sincosf32(-a, s, c);
  // The kernel writes every byte, so what the output's room held is not cleared first.
  GrayMatrix own;
  GrayMatrix& dst = &out == &m ? own : out;
  sizeForOverwrite(dst, static_cast<size_t>(ow) * static_cast<size_t>(oh));
  runBands(oh, bands, [&](int begin, int end) {
    rotateCase(dst.data(), m.data(), s, c, w, h, t.W, t.H, sx, sy, ow, oh, begin, end);
  });
  if (&dst != &out) out = std::move(dst);
  turned = t;
  return 0;
}

int rotateRedFloat(float a, const RedMatrix& mask, float w, float h, RedMatrix& out, PageSize& turned) {
  out.clear();
  turned = PageSize{};
  int sx, sy, ow, oh;
  PageSize t;
  if (!turnSizes(a, mask.size(), w, h, sx, sy, t, ow, oh)) return -1;
  float s, c;
  sincosf32(a, s, c);
  RedMatrix dst(static_cast<size_t>(ow) * static_cast<size_t>(oh), 0);
  const float cxIn = (w - 1.0f) / 2.0f, cyIn = (h - 1.0f) / 2.0f;
  const float cxOut = (t.W - 1.0f) / 2.0f, cyOut = (t.H - 1.0f) / 2.0f;
  for (int i = 0; i < sy; ++i) {
    const uint8_t* row = mask.data() + static_cast<size_t>(i) * static_cast<size_t>(sx);
    const float gy = static_cast<float>(i) - cyIn;
    for (int j = 0; j < sx; ++j) {
#if defined(__SSE2__)
      // A mask is mostly empty: sixteen empty bytes at a time are passed over.
      while (j + 16 <= sx &&
             _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j)),
                                              _mm_setzero_si128())) == 0xFFFF) {
        j += 16;
      }
      if (j >= sx) break;
#endif
      if (row[j] == 0) continue;
      const float gx = static_cast<float>(j) - cxIn;
      const float X = c * gx - s * gy + cxOut + 0.5f;
      const float Y = s * gx + c * gy + cyOut + 0.5f;
      // Truncation toward zero: positions just above -1 land in row or column 0.
      if (!(X > -1.0f && X < static_cast<float>(ow) && Y > -1.0f && Y < static_cast<float>(oh))) continue;
      dst[static_cast<size_t>(static_cast<int>(Y)) * static_cast<size_t>(ow) +
          static_cast<size_t>(static_cast<int>(X))] = row[j];
    }
  }
  out = std::move(dst);
  turned = t;
  return 0;
}

void rotate180Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int width, int height) {
  const size_t w = static_cast<size_t>(width);
  for (int y = firstRow; y < endRow; ++y) {
    uint8_t* dst = out + static_cast<size_t>(y) * w;
    const uint8_t* src = in + static_cast<size_t>(height - 1 - y) * w;
    for (size_t x = 0; x < w; ++x) dst[x] = src[w - 1 - x];
  }
}

void rotate90Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int inHeight, int inWidth) {
  // Output is inHeight wide; output (x', y') is input (inWidth - 1 - y', x').
  const size_t ow = static_cast<size_t>(inHeight), iw = static_cast<size_t>(inWidth);
  for (int y = firstRow; y < endRow; ++y) {
    uint8_t* dst = out + static_cast<size_t>(y) * ow;
    const size_t col = iw - 1 - static_cast<size_t>(y);
    for (size_t x = 0; x < ow; ++x) dst[x] = in[x * iw + col];
  }
}

void rotateR90Case(uint8_t* out, const uint8_t* in, int firstRow, int endRow, int inHeight, int inWidth) {
  // Output is inHeight wide; output (x', y') is input (y', inHeight - 1 - x').
  const size_t ow = static_cast<size_t>(inHeight), iw = static_cast<size_t>(inWidth);
  for (int y = firstRow; y < endRow; ++y) {
    uint8_t* dst = out + static_cast<size_t>(y) * ow;
    for (size_t x = 0; x < ow; ++x) dst[x] = in[(ow - 1 - x) * iw + static_cast<size_t>(y)];
  }
}

namespace {

bool quarterTurnSizes(const GrayMatrix& in, int w, int h) {
  return w >= 0 && h >= 0 && w <= kMaxPictureSide && h <= kMaxPictureSide && fits(in.size(), w, h);
}

}  // namespace

int rotate180(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands) {
  out.clear();
  if (!quarterTurnSizes(in, w, h)) return -1;
  GrayMatrix dst(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  runBands(h, bands, [&](int begin, int end) { rotate180Case(dst.data(), in.data(), begin, end, w, h); });
  out = std::move(dst);
  return 0;
}

int rotate90(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands) {
  out.clear();
  if (!quarterTurnSizes(in, w, h)) return -1;
  GrayMatrix dst(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  runBands(w, bands, [&](int begin, int end) { rotate90Case(dst.data(), in.data(), begin, end, h, w); });
  out = std::move(dst);
  return 0;
}

int rotateR90(const GrayMatrix& in, int w, int h, GrayMatrix& out, int bands) {
  out.clear();
  if (!quarterTurnSizes(in, w, h)) return -1;
  GrayMatrix dst(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  runBands(w, bands, [&](int begin, int end) { rotateR90Case(dst.data(), in.data(), begin, end, h, w); });
  out = std::move(dst);
  return 0;
}

int pointRecover(float x, float y, const std::map<int, int64_t>& modes, const std::map<int, std::vector<float>>& params,
                 int64_t& xOut, int64_t& yOut) {
  xOut = yOut = 0;
  const int n = static_cast<int>(modes.size());
  for (int k = n - 1; k >= 0; --k) {
    auto mode = modes.find(k);
    auto para = params.find(k);
    if (mode == modes.end() || para == params.end()) continue;
    const std::vector<float>& p = para->second;
    switch (mode->second) {
      case kRotateOp: {
        if (p.size() < 4) break;
        const float a = p[1], W = p[2], H = p[3];
        const PageSize t = calcRotatedSizeFloatAll(W, H, a);
        const PageSize b = calcRotatedSizeFloatAll(t.W, t.H, -a);
        std::vector<float> q = rotatePointsFloat(-a, t.W, t.H, {x, y});
        x = q[0] - (b.W - W) / 2.0f;
        y = q[1] - (b.H - H) / 2.0f;
        break;
      }
      case kTranslationOp:
        if (p.size() < 3) break;
        x += p[1];
        y += p[2];
        break;
      case kResizeOp:
        if (p.size() < 3) break;
        x /= p[1];
        y /= p[2];
        break;
      default:
        break;
    }
  }
  const float rx = x + 0.5f, ry = y + 0.5f;
  // Within +-2^62, where every float converts to a 64-bit integer.
  constexpr float limit = 4.6116860e18f;
  if (!std::isfinite(rx) || !std::isfinite(ry) || std::fabs(rx) >= limit || std::fabs(ry) >= limit) return -1;
  xOut = static_cast<int64_t>(rx);
  yOut = static_cast<int64_t>(ry);
  return 0;
}

float distance(float x1, float y1, float x2, float y2) {
  const float dx = x1 - x2, dy = y1 - y2;
  const float sum = dx * dx + dy * dy;
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

}  // namespace pw
