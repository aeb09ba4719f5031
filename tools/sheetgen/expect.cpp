/*
 * Works out what a generated sheet should score and where its points land on the scan, from the
 * arguments alone and with no state kept between calls. For grid-in questions gridInReading turns
 * columns into a number and gridInAccepts tests it; both treat a negative number as unreadable.
 * For written answers fillInVague slides a window over the boxes and hands it to fillInAccurate,
 * which asks fillInBoxPasses about each pair. truthPoint stands apart and follows a page's affine
 * map and the side's quarter turn back to upright pixels.
 */
#include "expect.h"

#include "glyphs.h"

#include <algorithm>
#include <cmath>

#include "numeric.h"

namespace pw::sheetgen {

namespace {
bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
}  // namespace

float multiChoiceScore(const std::vector<int>& chosen, const std::vector<int>& answer, int64_t mode, float step,
                       float score, const std::vector<std::vector<int>>& sets, const std::vector<float>& setScores) {
  if (mode == 3) {
    // The first accepted set of the chosen size whose every member was chosen.
    for (size_t k = 0; k < sets.size() && k < setScores.size(); ++k) {
      // Equal size plus every member chosen means the sets are equal, provided neither repeats a
      // cell. With chosen {0, 2}, the set {0} is skipped here although 0 was chosen.
      if (sets[k].size() != chosen.size()) continue;
      bool all = true;
      for (int c : sets[k]) all = all && contains(chosen, c);
      if (all) return setScores[k];
    }
    return 0;
  }
  // A blank answer must leave here, since the loop below finds no wrong cell in it and mode 1
  // would then pay step.
  if (chosen.empty()) return 0;
  for (int c : chosen)
    if (!contains(answer, c)) return 0;
  // One wrong cell has already cost everything, so the choice is now a subset of the answer and
  // equal size means complete.
  if (chosen.size() == answer.size()) return score;
  switch (mode) {
    case 1:
      return step;
    case 2:
      // Pays per right cell but not above the full score: step 2, score 5 and three of four cells
      // give min(6, 5) = 5.
      return std::min(step * static_cast<float>(chosen.size()), score);
    default:
      return 0;
  }
}

double gridInReading(const std::vector<int>& v) {
  const int k = static_cast<int>(v.size());
  if (k < 1 || k > 4) return -1;
  // A negative p or q means that no point or bar was found; otherwise they hold its column.
  int points = 0, bars = 0, p = -2, q = -2;
  for (int i = 0; i < k; ++i) {
    if (v[i] == -1) ++points, p = i;
    if (v[i] == -2) ++bars, q = i;
  }
  if (k == 1) return v[0] < 0 ? -1 : v[0];
  if (k == 2) {
    if (points == 2 || bars > 0) return -1;
    if (points == 0) return 10.0 * v[0] + v[1];
    // ".5" reads 0.5 and "5." reads 5.
    return p == 0 ? v[1] / 10.0 : v[0];
  }
  // A point and a bar may occur together only when one of them is in column 0, as in ".1/2", which
  // reads 0.1 / 2 = 0.05.
  if (points > 1 || bars > 1 || (points == 1 && bars == 1 && p > 0 && q > 0)) return -1;
  // Point and bar take part as the values -1 and -2 wherever they fall in a range.
  auto whole = [&](int a, int b) {
    // An empty range (b < a) gives 0, which lets a leading point have a whole part of 0.
    double r = 0;
    for (int i = a; i <= b; ++i) r = r * 10 + v[i];
    return r;
  };
  auto frac = [&](int a, int b) {
    double r = 0;
    // The distance from the point is the decimal place: for 1 . 2 5 the point is at p = 1, so 2 /
    // 10 + 5 / 100 is added to 1.
    for (int i = a; i <= b; ++i) r += v[i] / std::pow(10.0, i - p);
    return r;
  };
  double value;
  if (q < 0) {
    value = p < 0 ? whole(0, k - 1) : whole(0, p - 1) + frac(p + 1, k - 1);
  } else {
    const double num = p < 0 ? whole(0, q - 1) : whole(0, p - 1) + frac(p + 1, q - 1);
    const double den = whole(q + 1, k - 1);
    // Catches a bar in the last column, whose empty denominator counts as 0, as well as a written
    // 0.
    if (den == 0) return -1;
    value = num / den;
  }
  return value < 0 ? -1 : value;
}

bool gridInAccepts(double v, const std::vector<double>& ans, int64_t mode) {
  if (v < 0) return false;
  // A value entered cut off or rounded up at the grid's precision is accepted.
  std::vector<double> cand;
  // Below 1 three decimals count, from 1 on two. For 2/3 the candidates are 0.666 and, as the
  // fourth decimal is 6, also 0.667; for 5/3 they are 1.66 and 1.67.
  if (v < 1) {
    cand.push_back(truncScaled(1000 * v) / 1000);
    if (static_cast<int64_t>(truncScaled(10000 * v)) % 10 >= 5) cand.push_back((truncScaled(1000 * v) + 1) / 1000);
  } else {
    cand.push_back(truncScaled(100 * v) / 100);
    if (static_cast<int64_t>(truncScaled(1000 * v)) % 10 >= 5) cand.push_back((truncScaled(100 * v) + 1) / 100);
  }
  for (double c : cand) {
    if (mode == 0) {
      // Exact comparison of doubles: the accepted value must equal a candidate, so 2/3 has to be
      // listed as 0.666 or 0.667 and not at full precision.
      if (std::find(ans.begin(), ans.end(), c) != ans.end()) return true;
      continue;
    }
    if (ans.size() < 2) continue;
    const double a = ans[0], b = ans[1];
    switch (mode) {
      case 1:
        if (a < c && c <= b) return true;
        break;
      case 2:
        if (a < c && c < b) return true;
        break;
      case 3:
        if (a <= c && c < b) return true;
        break;
      case 4:
        if (a <= c && c <= b) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

bool fillInBoxPasses(const std::string& expected, const std::string& written) {
  const handglyphs::GlyphClass* cls = glyphFor(expected);
  // A Chinese character without a glyph class is written as itself (a pen path).
  if (cls == nullptr) return !written.empty() && written == expected;
  // The box is compared with the class's text, not with the expected character, so an expected
  // capital is met by the small letter's class.
  return !written.empty() && cls->text == written;
}

FillInMatch fillInAccurate(const std::vector<std::string>& answer, const std::vector<std::string>& boxes) {
  const size_t n = std::min(answer.size(), boxes.size());
  for (size_t i = 0; i < n; ++i)
    if (!fillInBoxPasses(answer[i], boxes[i])) return {false, static_cast<int64_t>(i)};
  // Boxes beyond the common length are not looked at, and an empty answer or row does not match.
  return {n > 0, -1};
}

FillInMatch fillInVague(const std::vector<std::string>& answer, const std::vector<std::string>& boxes) {
  const auto a = static_cast<int64_t>(answer.size()), total = static_cast<int64_t>(boxes.size());
  FillInMatch last;
  // Signed sizes matter: an answer longer than the row gives a bound of 0 or less and no pass,
  // where unsigned arithmetic would wrap.
  for (int64_t t = 0; t < total - a + 1; ++t) {
    const std::vector<std::string> window(boxes.begin() + t, boxes.begin() + t + a);
    const FillInMatch r = fillInAccurate(answer, window);
    if (r.matched) return {true, -1};
    // Reports the failure of the last window, counted from the row's start: two characters in five
    // boxes, failing on the second at t = 3, give 4.
    last = {false, r.position < 0 ? -1 : t + r.position};
  }
  return last;
}

bool truthPoint(const Truth& paper, const SheetTruth& t, int page, double x, double y, int& source, double& sx,
                double& sy) {
  for (size_t s = 0; s < t.Sides.size(); ++s) {
    const SideTruth& side = t.Sides[s];
    for (size_t j = 0; j < side.Pages.size(); ++j) {
      if (side.Pages[j] != page || j >= side.Affine.size() || side.Affine[j].size() < 6) continue;
      const List<double>& A = side.Affine[j];
      // Pixel centres in continuous coordinates, through the map onto the scanned file.
      const double u = x + 0.5, v = y + 0.5;
      const double fx = A[0] * u + A[1] * v + A[2];
      const double fy = A[3] * u + A[4] * v + A[5];
      // Back into the upright side, whose size the generator fixes by the paper format.
      const double W = std::lround((paper.Pages == 4 ? 420.0 : 210.0) * kScanDpi / 25.4);
      const double H = std::lround(297.0 * kScanDpi / 25.4);
      double ux = fx, uy = fy;
      // Undoes a clockwise turn. At 90 the upright top left corner lies at (H, 0) in the file,
      // which gives ux = 0 and uy = H - H = 0.
      if (side.Turn == 90) {
        ux = fy;
        uy = H - fx;
      } else if (side.Turn == 180) {
        ux = W - fx;
        uy = H - fy;
      } else if (side.Turn == 270) {
        ux = W - fy;
        uy = fx;
      }
      source = static_cast<int64_t>(s) == t.CodeSide ? 0 : 1;
      // Takes off the half pixel added above, so the result is again a pixel index position.
      sx = ux - 0.5;
      sy = uy - 0.5;
      return true;
    }
  }
  return false;
}

}  // namespace pw::sheetgen
