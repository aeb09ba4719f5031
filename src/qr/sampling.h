// From a finder triple to the symbol's bit matrix: module size, dimension, alignment
// pattern, perspective transform and one sample per module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "finder.h"

namespace pw::qr {

struct Point {
  double x = 0;
  double y = 0;
};

double distance(Point a, Point b);

// Nine values a11, a21, a31, a12, a22, a32, a13, a23, a33: the 3 x 3 matrix with rows
// (a11 a21 a31), (a12 a22 a32), (a13 a23 a33) acting on (s, t, 1).
struct PerspectiveTransform {
  std::array<double, 9> a{};

  Point map(double s, double t) const;
};

PerspectiveTransform squareToQuadrilateral(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                           double y3);
PerspectiveTransform buildAdjoint(const PerspectiveTransform& m);
PerspectiveTransform ptTimes(const PerspectiveTransform& a, const PerspectiveTransform& b);
PerspectiveTransform quadrilateralToSquare(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                           double y3);
PerspectiveTransform quadrilateralToQuadrilateral(const std::array<double, 8>& from, const std::array<double, 8>& to);
// Symbol coordinates (s along a row, t down the columns) to page pixels.
PerspectiveTransform createTransform(Point tl, Point tr, Point bl, const Point* alignment, int d);

// Length in pixels of a black, white, black run walked from `from` towards `to`; -1 when
// the walk does not see all three.
double sizeOfBlackWhiteBlackRun(double fromX, double fromY, double toX, double toY, const BilevelPage& page);
// The same run measured both ways through `from` (the far side kept inside the page);
// -1 when either side is not found.
double sizeOfBlackWhiteBlackRunBothWays(Point from, Point to, const BilevelPage& page);
double calculateModuleSizeOneWay(Point from, Point to, const BilevelPage& page);
// Module size from the three finder centres; -1 when it cannot be measured.
double calculateModuleSize(Point tl, Point tr, Point bl, const BilevelPage& page);
// Dimension d with d mod 4 = 1, or -1 when the distances give no number.
int computeDimension(Point tl, Point tr, Point bl, double moduleSize);

struct AlignmentCandidate {
  double x = 0;
  double y = 0;
  double moduleSize = 0;
};

std::vector<AlignmentCandidate> alignmentPatternFinder(const BilevelPage& page, int left, int top, int regionWidth,
                                                       int regionHeight, double moduleSize);
// Searches a square of +-allowanceFactor modules around (ex, ey). Returns 1 when the region
// was searched (candidates in out, possibly none), -1 when it is too small.
int findAlignmentInRegion(int ex, int ey, double moduleSize, double allowanceFactor, const BilevelPage& page,
                          std::vector<AlignmentCandidate>& out);

// Samples the d x d grid through the transform. 0 and the matrix (1 = dark), or -1 when a
// grid point falls outside the page (or within two pixels of its right or bottom edge).
int sampleGrid(const BilevelPage& page, int d, const PerspectiveTransform& t, std::vector<uint8_t>& bits);

struct SampledSymbol {
  int status = -1;
  FinderTriple points;
  std::vector<uint8_t> bits;
  int d = 0;
};

SampledSymbol processFPInfo(const FinderTriple& triple, const BilevelPage& page);

}  // namespace pw::qr
