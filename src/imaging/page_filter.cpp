#include "page_filter.h"

#include <algorithm>
#include <cstring>

#include "bands.h"
#include "codec.h"
#include "cpu_features.h"
#include "numeric.h"
#include "scratch_page.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PW_FILTER_AVX2 1
#endif

namespace pw {

namespace {

bool sizeFits(size_t bytes, int width, int height) {
  return width >= 0 && height >= 0 && bytes >= static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Whole sizes of a PageSize (add 0.5, truncate); false when not a usable page size.
bool wholeSize(PageSize size, int& w, int& h) {
  return truncToInt(size.W + 0.5f, w, 0, kMaxPictureSide) && truncToInt(size.H + 0.5f, h, 0, kMaxPictureSide);
}

void filterMatrix(const uint8_t* in, uint8_t* out, int width, int height, int bands) {
  runBands(height, bands, [&](int begin, int end) { imgFilterCase(out, in, begin, end, width); });
}

// Row y of the ink map with every byte written: 1 within one pixel of a centre (a pixel of
// rows 1 .. height - 2 and columns 1 .. width - 2 darker than 50), else 0. Each row is made
// from the rows around it alone, so the map does not depend on how rows are banded. near is
// scratch of width + 2 bytes: near[1 + x] tells a centre in column x within one row of y.
void inkMapRow(uint8_t* out, const uint8_t* in, int y, int width, int height, uint8_t* near);

#if PW_FILTER_AVX2
// 1 for every nonzero byte of 32, else 0.
__attribute__((target("avx2"))) inline __m256i ink32(const uint8_t* p) {
  return _mm256_andnot_si256(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256()),
      _mm256_set1_epi8(1));
}

// The specks rule for 32 pixels of a row at a time (x from 1): a byte stays where at least two
// of its eight neighbours are ink, else out keeps what it holds. Returns the first x not done.
__attribute__((target("avx2"))) int filterRowAvx2(uint8_t* dst, const uint8_t* up, const uint8_t* mid,
                                                  const uint8_t* down, int width) {
  const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi8(2);
  int x = 1;
  for (; x + 33 <= width; x += 32) {
    const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + x));
    if (_mm256_testz_si256(centre, centre)) continue;  // paper: out keeps what it holds
    __m256i n = _mm256_add_epi8(_mm256_add_epi8(ink32(up + x - 1), ink32(up + x)), ink32(up + x + 1));
    n = _mm256_add_epi8(n, _mm256_add_epi8(ink32(mid + x - 1), ink32(mid + x + 1)));
    n = _mm256_add_epi8(n, _mm256_add_epi8(_mm256_add_epi8(ink32(down + x - 1), ink32(down + x)), ink32(down + x + 1)));
    // n >= 2 as unsigned bytes, and the centre itself ink.
    const __m256i keep =
        _mm256_andnot_si256(_mm256_cmpeq_epi8(centre, zero), _mm256_cmpeq_epi8(_mm256_max_epu8(n, two), n));
    __m256i* d = reinterpret_cast<__m256i*>(dst + x);
    _mm256_storeu_si256(d, _mm256_blendv_epi8(_mm256_loadu_si256(d), centre, keep));
  }
  return x;
}

// The column pass of inkMapRow from column 1 while 32 centres fit before width - 1.
__attribute__((target("avx2"))) int centresAvx2(uint8_t* near, const uint8_t* row, int width) {
  const __m256i th = _mm256_set1_epi8(50), zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
  int x = 1;
  for (; x + 32 <= width - 1; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i dark = _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(v, th), zero), one);
    __m256i* n = reinterpret_cast<__m256i*>(near + 1 + x);
    _mm256_storeu_si256(n, _mm256_or_si256(_mm256_loadu_si256(n), dark));
  }
  return x;
}

// The row pass of inkMapRow from column 0 while 32 columns fit.
__attribute__((target("avx2"))) int spreadAvx2(uint8_t* out, const uint8_t* near, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(near + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(near + x + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(near + x + 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(_mm256_or_si256(a, b), c));
  }
  return x;
}
#endif

void inkMapRow(uint8_t* out, const uint8_t* in, int y, int width, int height, uint8_t* near) {
  std::memset(near, 0, static_cast<size_t>(width) + 2);
  for (int cy = std::max(1, y - 1); cy <= std::min(height - 2, y + 1); ++cy) {
    const uint8_t* row = in + static_cast<size_t>(cy) * static_cast<size_t>(width);
    int x = 1;
#if PW_FILTER_AVX2
    if (haveAvx2()) x = centresAvx2(near, row, width);
#endif
    for (; x <= width - 2; ++x) near[1 + x] |= row[x] > 50 ? 1 : 0;
  }
  int x = 0;
#if PW_FILTER_AVX2
  if (haveAvx2()) x = spreadAvx2(out, near, width);
#endif
  for (; x < width; ++x) out[x] = near[x] | near[x + 1] | near[x + 2];
}

}  // namespace

void imgFilterCase(uint8_t* out, const uint8_t* in, int heightStart, int heightEnd, int width) {
  const size_t w = static_cast<size_t>(width);
  for (int y = heightStart + 1; y <= heightEnd - 2; ++y) {
    const uint8_t* up = in + static_cast<size_t>(y - 1) * w;
    const uint8_t* mid = in + static_cast<size_t>(y) * w;
    const uint8_t* down = in + static_cast<size_t>(y + 1) * w;
    uint8_t* dst = out + static_cast<size_t>(y) * w;
    int x = 1;
#if PW_FILTER_AVX2
    if (haveAvx2()) x = filterRowAvx2(dst, up, mid, down, width);
#endif
    for (; x <= width - 2; ++x) {
      if (mid[x] == 0) continue;
      int n = (up[x - 1] != 0) + (up[x] != 0) + (up[x + 1] != 0) + (mid[x - 1] != 0) + (mid[x + 1] != 0) +
              (down[x - 1] != 0) + (down[x] != 0) + (down[x + 1] != 0);
      if (n >= 2) dst[x] = mid[x];
    }
  }
  // The band's first and last rows and the outer columns pass unfiltered: the kernel
  // reads only rows of its own band.
  if (heightEnd <= heightStart || width <= 0) return;
  std::memcpy(out + static_cast<size_t>(heightStart) * w, in + static_cast<size_t>(heightStart) * w, w);
  std::memcpy(out + static_cast<size_t>(heightEnd - 1) * w, in + static_cast<size_t>(heightEnd - 1) * w, w);
  for (int y = heightStart; y < heightEnd; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    out[row] = in[row];
    out[row + w - 1] = in[row + w - 1];
  }
}

int imageBuildAndFilter(const SrcMatrixInfo& side, GrayMatrix& grayOut, RedMatrix& redOut, PageSize& sizeOut,
                        int bands) {
  grayOut.clear();
  redOut.clear();
  sizeOut = PageSize{};
  const int w = side.Width, h = side.Height;
  if (w < 0 || h < 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
      side.SrcGrayMatrix.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return -1;
  }
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  GrayMatrix gray(n, 0);
  filterMatrix(side.SrcGrayMatrix.data(), gray.data(), w, h, bands);

  RedMatrix mask(n, 0);
  const auto& pts = side.SrcRedAxis;
  for (size_t i = 0; i + 1 < pts.size(); i += 2) {
    const int x = pts[i], y = pts[i + 1];
    if (x < w && y < h) mask[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = 255;
  }
  RedMatrix red(n, 0);
  filterMatrix(mask.data(), red.data(), w, h, bands);

  grayOut = std::move(gray);
  redOut = std::move(red);
  sizeOut = PageSize{static_cast<float>(w), static_cast<float>(h)};
  return 0;
}

void matrixCutCase(uint8_t* grayMatrixOut, uint8_t* redMatrixOut, const uint8_t* grayMatrix, const uint8_t* redMatrix,
                   int heightStart, int heightEnd, int frontWidth, int startX, int endX) {
  const size_t len = static_cast<size_t>(endX - startX);
  if (len == 0) return;
  for (int y = heightStart; y < heightEnd; ++y) {
    const size_t src = static_cast<size_t>(y) * static_cast<size_t>(frontWidth) + static_cast<size_t>(startX);
    const size_t dst = static_cast<size_t>(y) * len;
    std::memcpy(grayMatrixOut + dst, grayMatrix + src, len);
    std::memcpy(redMatrixOut + dst, redMatrix + src, len);
  }
}

int matrixCutMain(const GrayMatrix& gray, const RedMatrix& red, int width, int height, int startX, int endX,
                  GrayMatrix& grayOut, RedMatrix& redOut, int bands) {
  grayOut.clear();
  redOut.clear();
  if (!sizeFits(gray.size(), width, height) || !sizeFits(red.size(), width, height) || startX < 0 || startX > endX ||
      endX > width) {
    return -1;
  }
  const int len = endX - startX;
  GrayMatrix g(static_cast<size_t>(len) * static_cast<size_t>(height), 0);
  RedMatrix r(g.size(), 0);
  runBands(height, bands, [&](int begin, int end) {
    matrixCutCase(g.data(), r.data(), gray.data(), red.data(), begin, end, width, startX, endX);
  });
  grayOut = std::move(g);
  redOut = std::move(r);
  return 0;
}

int pageChangeSize(const GrayMatrix& gray, const RedMatrix& red, PageSize size, int cut, int side, GrayMatrix& grayOut,
                   RedMatrix& redOut, PageSize& sizeOut, int bands) {
  grayOut.clear();
  redOut.clear();
  sizeOut = PageSize{};
  int w, h;
  if (!wholeSize(size, w, h) || cut < 0 || cut > w) return -1;
  const PageSize newSize{size.W - static_cast<float>(cut), size.H};
  int startX, endX;
  if (side == 1) {
    startX = cut;
    endX = w;
  } else {
    startX = 0;
    if (!truncToInt(size.W - static_cast<float>(cut) + 0.5f, endX, 0, w)) return -1;
  }
  if (matrixCutMain(gray, red, w, h, startX, endX, grayOut, redOut, bands) != 0) return -1;
  sizeOut = newSize;
  return 0;
}

void pageNormalizationCase(uint8_t* out, const uint8_t* in, int heightStart, int heightEnd, int width, int height) {
  std::vector<uint8_t> near(static_cast<size_t>(width) + 2);
  for (int y = heightStart; y < heightEnd; ++y) {
    inkMapRow(out + static_cast<size_t>(y) * static_cast<size_t>(width), in, y, width, height, near.data());
  }
}

int pageNormalization(const GrayMatrix& gray, int width, int height, GrayMatrix& out, int bands) {
  // A failure leaves the output empty; called on its own source it always was.
  if (&out == &gray) out.clear();
  if (!sizeFits(gray.size(), width, height)) {
    out.clear();
    return -1;
  }
  // The output is filled in the room it already has, unless it is the source itself; every
  // byte of it is written, so the room is not cleared first.
  GrayMatrix own;
  GrayMatrix& map = &out == &gray ? own : out;
  sizeForOverwrite(map, static_cast<size_t>(width) * static_cast<size_t>(height));
  runBands(height, bands,
           [&](int begin, int end) { pageNormalizationCase(map.data(), gray.data(), begin, end, width, height); });
  if (&map != &out) out = std::move(map);
  return 0;
}

bool whitePaperCheck(const GrayMatrix& matrix, PageSize size) {
  int w = 0, h = 0;
  if (!truncToInt(size.W + 0.5f, w) || !truncToInt(size.H + 0.5f, h) || w <= 0 || h <= 0) return true;
  const size_t n = std::min(matrix.size(), static_cast<size_t>(w) * static_cast<size_t>(h));
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (matrix[i] != 0 && ++count > 20) return false;
  }
  return true;
}

}  // namespace pw
