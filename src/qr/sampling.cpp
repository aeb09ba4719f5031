/*
 * Turns three finder centres into a square grid of sampled modules. processFPInfo measures the
 * module size along the two edges from the top-left centre, derives the grid dimension from it,
 * looks for an alignment pattern near the fourth corner, builds the transform from module to page
 * coordinates and lets sampleGrid read one pixel per module. The measuring and searching steps
 * report failure as a negative number, which must be tested before the value is used. A missing
 * alignment pattern is not fatal: the fourth corner is then estimated from the other three.
 */
#include "sampling.h"

#include <atomic>
#include <cmath>
#include <functional>

#include "bands.h"
#include "numeric.h"

namespace pw::qr {

namespace {

constexpr int kSampleBands = 10;

bool nearest(double v, int& out) { return truncToInt(v + 0.5, out); }

bool inPage(const BilevelPage& p, int col, int row) { return col >= 0 && row >= 0 && col < p.width && row < p.height; }

// Each of the three runs must differ from the module size by less than 0.75 module: with m = 4 a
// run must be longer than 1 and shorter than 7 pixels.
bool apf_foundPatternCross(const int c[3], double m) {
  double maxVariance = m / 2.0 * 1.5;  // 0.75 module
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(m - c[i]) < maxVariance)) return false;
  }
  return true;
}

// end is the first position after the last white run. With runs {4,4,4} and end = 32 the black run
// covers 24 to 27, and the result is 32 - 4 - 2 = 26, its middle measured from pixel edges.
double apf_centerFromEnd(const int c[3], int end) { return (end - c[2]) - c[1] / 2.0; }

// Cross-check through the centre module of an alignment candidate along a column.
double apf_crossCheckVertical(int startRow, int col, int maxCount, int originalTotal, double m,
                              const BilevelPage& page) {
  const int h = page.height;
  if (col < 0 || col >= page.width || startRow < 0 || startRow >= h) return -1;
  // White above, black centre, white below. The walk goes up from startRow through black and
  // white, then restarts one row below it, so that the centre run is counted from both sides
  // without counting startRow twice.
  int c[3] = {0, 0, 0};
  int i = startRow;
  while (i >= 0 && page.black(col, i) && c[1] <= maxCount) {
    ++c[1];
    --i;
  }
  // Black that reaches the page edge leaves no room for a white run. The loops stop just past
  // maxCount, so long runs are cut short and then rejected here.
  if (i <= 0 || c[1] >= maxCount) return -1;
  while (i >= 0 && !page.black(col, i) && c[0] <= maxCount) {
    ++c[0];
    --i;
  }
  if (c[0] >= maxCount) return -1;
  i = startRow + 1;
  while (i < h && page.black(col, i) && c[1] <= maxCount) {
    ++c[1];
    ++i;
  }
  if (i >= h - 1 || c[1] >= maxCount) return -1;
  while (i < h && !page.black(col, i) && c[2] <= maxCount) {
    ++c[2];
    ++i;
  }
  if (c[2] >= maxCount) return -1;
  int total = c[0] + c[1] + c[2];
  // The three runs together must differ by less than 40 percent from those of the row scan: for an
  // original total of 12, totals from 8 to 16 pass.
  if (5 * std::abs(total - originalTotal) >= 2 * originalTotal) return -1;
  if (!apf_foundPatternCross(c, m)) return -1;
  return apf_centerFromEnd(c, i);
}

// The same check along a row, taken at the centre row that the vertical check found. Here a white
// run that reaches the page edge is rejected too.
double apf_crossCheckHorizontal(int startCol, int row, int maxCount, int originalTotal, double m,
                                const BilevelPage& page) {
  const int w = page.width;
  if (row < 0 || row >= page.height || startCol < 0 || startCol >= w) return -1;
  int c[3] = {0, 0, 0};
  int j = startCol;
  while (j >= 0 && page.black(j, row) && c[1] <= maxCount) {
    ++c[1];
    --j;
  }
  if (j <= 0 || c[1] >= maxCount) return -1;
  while (j >= 0 && !page.black(j, row) && c[0] <= maxCount) {
    ++c[0];
    --j;
  }
  if (j <= 0 || c[0] >= maxCount) return -1;
  j = startCol + 1;
  while (j < w && page.black(j, row) && c[1] <= maxCount) {
    ++c[1];
    ++j;
  }
  if (j >= w - 1 || c[1] >= maxCount) return -1;
  while (j < w && !page.black(j, row) && c[2] <= maxCount) {
    ++c[2];
    ++j;
  }
  if (j >= w - 1 || c[2] >= maxCount) return -1;
  int total = c[0] + c[1] + c[2];
  if (5 * std::abs(total - originalTotal) >= 2 * originalTotal) return -1;
  if (!apf_foundPatternCross(c, m)) return -1;
  return apf_centerFromEnd(c, j);
}

// True when the candidate is confirmed (also when it repeats one already found).
bool apf_handlePossibleCenter(const int c[3], int row, int endCol, double m, const BilevelPage& page,
                              std::vector<AlignmentCandidate>& found) {
  int cx0 = 0, maxCount = 0, cyRow = 0;
  if (!truncToInt(endCol - c[2] - c[1] / 2.0, cx0) || !truncToInt(2 * m, maxCount)) return false;
  // The vertical check runs first, through the middle of the black run; its result picks the row
  // for the horizontal check, which in turn gives the final x. The tests for > 0 catch the -1 of a
  // failed check.
  int total = c[0] + c[1] + c[2];
  double cy = apf_crossCheckVertical(row, cx0, maxCount, total, m, page);
  if (!(cy > 0) || !truncToInt(cy, cyRow)) return false;
  double cx = apf_crossCheckHorizontal(cx0, cyRow, maxCount, total, m, page);
  if (!(cx > 0)) return false;
  // A centre within one module of a known one on both axes counts as the same pattern. The first
  // position is kept as it is, not averaged.
  for (const AlignmentCandidate& k : found) {
    if (std::fabs(k.x - cx) <= m && std::fabs(k.y - cy) <= m) return true;
  }
  found.push_back({cx, cy, m});
  return true;
}

}  // namespace

double distance(Point a, Point b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The division by w produces the perspective effect, and it also makes a common factor on all nine
// coefficients irrelevant. sampleGrid computes the same formula with its column terms prepared in
// advance.
Point PerspectiveTransform::map(double s, double t) const {
  double w = a[6] * s + a[7] * t + a[8];
  return {(a[0] * s + a[1] * t + a[2]) / w, (a[3] * s + a[4] * t + a[5]) / w};
}

// Maps the unit square's corners (0,0), (1,0), (1,1), (0,1) to points 0, 1, 2, 3, so the points
// must be given in order around the shape.
PerspectiveTransform squareToQuadrilateral(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                           double y3) {
  double dx3 = x0 - x1 + x2 - x3;
  double dy3 = y0 - y1 + y2 - y3;
  // Both sums are zero exactly when the points form a parallelogram; the mapping is then affine
  // and its two perspective terms are 0.
  if (dx3 == 0.0 && dy3 == 0.0) {
    return {{x1 - x0, x2 - x1, x0, y1 - y0, y2 - y1, y0, 0.0, 0.0, 1.0}};
  }
  double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  double den = dx1 * dy2 - dx2 * dy1;
  double a13 = (dx3 * dy2 - dx2 * dy3) / den;
  double a23 = (dx1 * dy3 - dx3 * dy1) / den;
  return {{x1 - x0 + a13 * x1, x3 - x0 + a23 * x3, x0, y1 - y0 + a13 * y1, y3 - y0 + a23 * y3, y0, a13, a23, 1.0}};
}

// The adjoint is the inverse times the determinant. That factor cancels in the division by w, so
// no division is needed here. The local names put the column first: a21 is a[1], row 0 and column
// 1.
PerspectiveTransform buildAdjoint(const PerspectiveTransform& m) {
  const auto& a = m.a;
  double a11 = a[0], a21 = a[1], a31 = a[2], a12 = a[3], a22 = a[4], a32 = a[5], a13 = a[6], a23 = a[7], a33 = a[8];
  return {{a22 * a33 - a23 * a32, a23 * a31 - a21 * a33, a21 * a32 - a22 * a31, a13 * a32 - a12 * a33,
           a11 * a33 - a13 * a31, a12 * a31 - a11 * a32, a12 * a23 - a13 * a22, a13 * a21 - a11 * a23,
           a11 * a22 - a12 * a21}};
}

// The product applies y first and x second, so the order of the arguments matters.
PerspectiveTransform ptTimes(const PerspectiveTransform& x, const PerspectiveTransform& y) {
  const auto& a = x.a;
  const auto& b = y.a;
  // Row layout: element (r, c) of the product is a[3r+0]*b[c] + a[3r+1]*b[3+c] + a[3r+2]*b[6+c].
  PerspectiveTransform p;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      p.a[static_cast<size_t>(3 * r + c)] = a[static_cast<size_t>(3 * r)] * b[static_cast<size_t>(c)] +
                                            a[static_cast<size_t>(3 * r + 1)] * b[static_cast<size_t>(3 + c)] +
                                            a[static_cast<size_t>(3 * r + 2)] * b[static_cast<size_t>(6 + c)];
    }
  }
  return p;
}

PerspectiveTransform quadrilateralToSquare(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                           double y3) {
  return buildAdjoint(squareToQuadrilateral(x0, y0, x1, y1, x2, y2, x3, y3));
}

// Goes from the first quadrilateral to the unit square and from there to the second one. Corner n
// of f lands on corner n of t, so both lists need the same corner order.
PerspectiveTransform quadrilateralToQuadrilateral(const std::array<double, 8>& f, const std::array<double, 8>& t) {
  PerspectiveTransform qToS = quadrilateralToSquare(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  PerspectiveTransform sToQ = squareToQuadrilateral(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
  return ptTimes(sToQ, qToS);
}

PerspectiveTransform createTransform(Point tl, Point tr, Point bl, const Point* alignment, int d) {
  // Module coordinates: a finder centre lies 3.5 modules from its two edges, so for d = 21 the
  // centres are at 3.5 and 17.5.
  double dimMinusThree = d - 3.5;
  double s;
  Point q;
  if (alignment != nullptr) {
    // The alignment centre lies 3 modules further in than the missing fourth finder centre would:
    // 18.5 instead of 21.5 for d = 25.
    s = d - 6.5;
    q = *alignment;
  } else {
    s = dimMinusThree;
    // Completes the parallelogram of the three finder centres, which assumes a view without
    // perspective.
    q = {tr.x - tl.x + bl.x, tr.y - tl.y + bl.y};
  }
  return quadrilateralToQuadrilateral({3.5, 3.5, dimMinusThree, 3.5, s, s, 3.5, dimMinusThree},
                                      {tl.x, tl.y, tr.x, tr.y, q.x, q.y, bl.x, bl.y});
}

// Walks a line from the middle of a finder pattern through black, white and black, and returns the
// distance from the start to the first white pixel after that. It returns -1 when the line leaves
// the page or ends too early.
double sizeOfBlackWhiteBlackRun(double x0, double y0, double x1, double y1, const BilevelPage& page) {
  // The loop steps along the longer axis, one pixel at a time. For steep lines x and y change
  // places here and are changed back when a pixel is read.
  bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  int dx = 0, dy = 0, x = 0, y = 0, xEnd = 0, yEnd = 0;
  if (!nearest(std::fabs(x1 - x0), dx) || !nearest(std::fabs(y1 - y0), dy) || !nearest(x0, x) || !nearest(y0, y) ||
      !nearest(x1, xEnd) || !nearest(y1, yEnd)) {
    return -1;
  }
  int error = (-dx) >> 1;  // halved towards minus infinity
  int xstep = x0 < x1 ? 1 : -1;
  int ystep = y0 < y1 ? 1 : -1;
  int state = 0;
  for (int xLimit = xEnd + xstep; x != xLimit; x += xstep) {
    int col = steep ? y : x;
    int row = steep ? x : y;
    if (!inPage(page, col, row)) return -1;
    // States 0 and 2 expect black, state 1 expects white. The test is true when the pixel has the
    // other colour, meaning the current run has ended.
    if ((state == 1) == page.black(col, row)) {
      if (state == 2) return std::hypot(x - x0, y - y0);
      ++state;
    }
    error += dy;
    if (error > 0) {
      if (y == yEnd) break;
      y += ystep;
      error -= dx;
    }
  }
  // The line ended inside the outer black run, so the point one step past the end is taken as its
  // border.
  if (state == 2) return std::hypot(x1 + xstep - x0, y1 - y0);
  return -1;
}

// Measures from the centre towards the other finder and then in the opposite direction, which
// together span the full pattern. The centre pixel is in both parts, hence the 1 taken off at the
// end.
double sizeOfBlackWhiteBlackRunBothWays(Point from, Point to, const BilevelPage& page) {
  double r1 = sizeOfBlackWhiteBlackRun(from.x, from.y, to.x, to.y, page);
  double sx = 1.0;
  // The mirrored end point may lie off the page. It is cut at the border and the other coordinate
  // shrinks by the same ratio, which keeps the slope: from x = 10 to x = 40 mirrors to -20, is cut
  // to 0, and the y step is scaled by 10/30.
  double ox = from.x - (to.x - from.x);
  if (ox < 0) {
    sx = from.x / (from.x - ox);
    ox = 0;
  } else if (ox >= page.width) {
    sx = (page.width - 1 - from.x) / (ox - from.x);
    ox = page.width - 1;
  }
  double oy = from.y - (to.y - from.y) * sx;
  double sy = 1.0;
  if (oy < 0) {
    sy = from.y / (from.y - oy);
    oy = 0;
  } else if (oy >= page.height) {
    sy = (page.height - 1 - from.y) / (oy - from.y);
    oy = page.height - 1;
  }
  ox = from.x + (ox - from.x) * sy;
  double r2 = sizeOfBlackWhiteBlackRun(from.x, from.y, ox, oy, page);
  // A side that was not found leaves the measure unknown; adding its -1 in would pass a
  // wrong size on as if it had been measured.
  if (r1 < 0 || r2 < 0) return -1;
  return r1 + r2 - 1.0;
}

// A finder pattern is 7 modules wide, so one measurement is divided by 7 and the sum of two by 14.
// One failed end is tolerated.
double calculateModuleSizeOneWay(Point from, Point to, const BilevelPage& page) {
  double e1 = sizeOfBlackWhiteBlackRunBothWays(from, to, page);
  double e2 = sizeOfBlackWhiteBlackRunBothWays(to, from, page);
  if (e1 < 0 && e2 < 0) return -1;
  if (e1 < 0) return e2 / 7.0;
  if (e2 < 0) return e1 / 7.0;
  return (e1 + e2) / 14.0;
}

double calculateModuleSize(Point tl, Point tr, Point bl, const BilevelPage& page) {
  double a = calculateModuleSizeOneWay(tl, tr, page);
  double b = calculateModuleSizeOneWay(tl, bl, page);
  // Unlike the two ends of one edge, both edges are required here.
  if (a < 0 || b < 0) return -1;
  return (a + b) / 2.0;
}

int computeDimension(Point tl, Point tr, Point bl, double m) {
  // Finder centres are d - 7 modules apart; 7 restores the full width and 0.5 rounds. Two
  // distances of 140 with m = 10 give 21.5, so r = 21.
  double a = (distance(tl, tr) / m + distance(tl, bl) / m) / 2.0 + 7.5;
  int r = 0;
  if (!truncToInt(a, r, 0, 100000)) return -1;
  switch (r % 4) {
    case 0:
      return r + 1;
    case 1:
      return r;
    case 2:
      return r - 1;
    default:
      // A symbol's width is 1 modulo 4, and a remainder of 3 is equally far from two such widths,
      // so the fraction decides: 23.6 stands for a measured 23.1 and gives 25, while 23.2 stands
      // for 22.7 and gives 21.
      return (a - r >= 0.5) ? r + 2 : r - 2;
  }
}

std::vector<AlignmentCandidate> alignmentPatternFinder(const BilevelPage& page, int left, int top, int regionWidth,
                                                       int regionHeight, double m) {
  std::vector<AlignmentCandidate> found;
  int maxJ = std::min(left + regionWidth, page.width - 1);
  int middle = top + regionHeight / 2;
  for (int g = 0; g < regionHeight; ++g) {
    // Rows are visited from the middle outwards: middle, -1, +1, -2, +2 and so on. The caller
    // takes the first candidate, so this order favours patterns near the expected row.
    int i = middle + ((g & 1) == 0 ? (g + 1) / 2 : -((g + 1) / 2));
    if (i < 0 || i >= page.height) continue;
    int c[3] = {0, 0, 0};
    // White pixels before the first black one are skipped uncounted, as the region's border may
    // cut that run short.
    int j = std::max(left, 0);
    while (j < maxJ && !page.black(j, i)) ++j;
    int state = 0;
    for (; j < maxJ; ++j) {
      if (page.black(j, i)) {
        if (state == 1) {
          ++c[1];
        } else if (state == 2) {
          // The white run that ends here leads into the next candidate, unless this one
          // was confirmed: dropping it after a rejected candidate would hide a true
          // pattern that directly follows a look-alike (a ring beside the centre).
          if (apf_foundPatternCross(c, m) && apf_handlePossibleCenter(c, i, j, m, page, found)) {
            c[0] = 0;
          } else {
            c[0] = c[2];
          }
          // The current black pixel already belongs to the next centre run, so that count starts
          // at 1.
          c[1] = 1;
          c[2] = 0;
          state = 1;
        } else {
          state = 1;
          ++c[1];
        }
      } else {
        if (state == 1) state = 2;
        ++c[state];
      }
    }
  }
  return found;
}

// Searches a window of factor modules to each side of the expected point, cut to the page. It
// returns 1 when the window was searched, even if nothing was found, so the caller must also test
// out for being empty.
int findAlignmentInRegion(int ex, int ey, double m, double factor, const BilevelPage& page,
                          std::vector<AlignmentCandidate>& out) {
  out.clear();
  int allowance = 0;
  if (!truncToInt(factor * m + 0.5, allowance, 0, 1 << 20)) return -1;
  // The sums are done in 64 bits because the estimated point may lie far off the page, where int
  // arithmetic could overflow.
  int64_t left = std::max<int64_t>(0, int64_t{ex} - allowance);
  int64_t right = std::min<int64_t>(page.width - 1, int64_t{ex} + allowance);
  int64_t regionWidth = right - left;
  // After cutting, the window must still be at least three modules wide, the width of the white,
  // black, white run being sought.
  if (3 * m > static_cast<double>(regionWidth)) return -1;
  int64_t top = std::max<int64_t>(0, int64_t{ey} - allowance);
  int64_t bottom = std::min<int64_t>(page.height - 1, int64_t{ey} + allowance);
  int64_t regionHeight = bottom - top;
  if (3 * m > static_cast<double>(regionHeight)) return -1;
  out = alignmentPatternFinder(page, static_cast<int>(left), static_cast<int>(top), static_cast<int>(regionWidth),
                               static_cast<int>(regionHeight), m);
  return 1;
}

int sampleGrid(const BilevelPage& page, int d, const PerspectiveTransform& t, std::vector<uint8_t>& bits) {
  bits.assign(static_cast<size_t>(d) * d, 0);
  if (d <= 0) return -1;
  const auto& a = t.a;
  // transformPointsX: the column terms of s = j + 0.5.
  std::vector<double> s13(static_cast<size_t>(d)), s11(static_cast<size_t>(d)), s12(static_cast<size_t>(d));
  for (int j = 0; j < d; ++j) {
    // Half a module is added so that the centre of each module is sampled, not its corner.
    double s = j + 0.5;
    s13[static_cast<size_t>(j)] = s * a[6];
    s11[static_cast<size_t>(j)] = s * a[0];
    s12[static_cast<size_t>(j)] = s * a[3];
  }
  // Shared by the bands: one point off the page makes the grid unusable, and the others stop at
  // their next row. Relaxed order is enough because the flag carries no other data.
  std::atomic<bool> failed{false};
  const double maxX = page.width - 2, maxY = page.height - 2;
  auto sampleGridCase = [&](int first, int end) {
    std::vector<int> cols(static_cast<size_t>(d)), rows(static_cast<size_t>(d));
    for (int r = first; r < end; ++r) {
      if (failed.load(std::memory_order_relaxed)) return;
      double tt = r + 0.5;
      double t21 = tt * a[1], t22 = tt * a[4], t23 = tt * a[7];
      // transformPointsNew: one grid row; every point must lie inside before any is read.
      for (int j = 0; j < d; ++j) {
        size_t k = static_cast<size_t>(j);
        double w = s13[k] + t23 + a[8];
        double x = (s11[k] + t21 + a[2]) / w;
        double y = (s12[k] + t22 + a[5]) / w;
        // NaN and infinities fail these tests too.
        if (!(x > 0 && x < maxX && y > 0 && y < maxY)) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        cols[k] = static_cast<int>(x);
        rows[k] = static_cast<int>(y);
      }
      // Every row has its own d bytes in bits, which was sized beforehand, so the bands write
      // without locking.
      uint8_t* out = bits.data() + static_cast<size_t>(r) * d;
      for (int j = 0; j < d; ++j)
        out[j] = page.black(cols[static_cast<size_t>(j)], rows[static_cast<size_t>(j)]) ? 1 : 0;
    }
  };
  std::vector<int> b = bandBounds(d, kSampleBands);
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    int lo = b[i], hi = b[i + 1];
    // lo and hi are copied because they end with each loop pass. The rest is captured by
    // reference, so the jobs must have finished before this function returns.
    jobs.emplace_back([&, lo, hi] { sampleGridCase(lo, hi); });
  }
  runParallel(jobs);
  if (failed.load()) {
    bits.clear();
    return -1;
  }
  return 0;
}

SampledSymbol processFPInfo(const FinderTriple& triple, const BilevelPage& page) {
  SampledSymbol fail;
  Point bl{triple.p[0], triple.p[1]}, tl{triple.p[2], triple.p[3]}, tr{triple.p[4], triple.p[5]};
  double m = calculateModuleSize(tl, tr, bl, page);
  // Written as a negated test so that NaN is refused along with the -1 of a failed measurement and
  // modules smaller than one pixel.
  if (!(m >= 1.0)) return fail;
  int d = computeDimension(tl, tr, bl, m);
  if (d < 0 || d % 4 != 1) return fail;
  // Version 1 is 21 modules wide and each version adds 4, up to 177 for version 40.
  int v = (d - 17) / 4;
  if (v < 1 || v > 40) return fail;
  Point align;
  bool haveAlign = false;
  // Version 1 symbols have no alignment pattern.
  if (v >= 2) {
    // k is the distance between finder centres in modules, equal to d - 7. The alignment centre is
    // 3 modules short of it on both axes: for v = 2, k = 18 and c = 15/18, which is 15 modules
    // from the top-left centre.
    int k = 4 * v + 10;
    double c = 1.0 - 3.0 / k;
    int ex = 0, ey = 0;
    if (truncToInt(tl.x + c * (tr.x - tl.x + bl.x - tl.x) + 0.5, ex) &&
        truncToInt(tl.y + c * (tr.y - tl.y + bl.y - tl.y) + 0.5, ey)) {
      std::vector<AlignmentCandidate> found;
      // The window doubles until a candidate turns up, so a nearby pattern is preferred to a
      // look-alike further away.
      for (double f : {4.0, 8.0, 16.0}) {
        if (findAlignmentInRegion(ex, ey, m, f, page, found) == 1 && !found.empty()) {
          align = {found[0].x, found[0].y};
          haveAlign = true;
          break;
        }
      }
    }
  }
  PerspectiveTransform t = createTransform(tl, tr, bl, haveAlign ? &align : nullptr, d);
  SampledSymbol out;
  if (sampleGrid(page, d, t, out.bits) < 0) return fail;
  out.status = 0;
  out.points = triple;
  out.d = d;
  return out;
}

}  // namespace pw::qr
