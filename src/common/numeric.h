// Numeric helpers with the worker's conversion rules: truncation toward zero unless a
// rounding is named; NaN and infinities never reach an integer.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace pw {

// Integer size of a float size: add 0.5 and truncate.
inline int sizeFromFloat(float v) { return static_cast<int>(v + 0.5f); }

// Truncates toward zero into out; false for NaN, infinities and values outside [lo, hi].
template <class F>
bool truncToInt(F v, int& out, int lo = std::numeric_limits<int>::min(), int hi = std::numeric_limits<int>::max()) {
  if (!std::isfinite(v)) return false;
  double t = std::trunc(static_cast<double>(v));
  if (t < lo || t > hi) return false;
  out = static_cast<int>(t);
  return true;
}

// Round half away from zero into out; false when not representable.
template <class F>
bool roundToInt(F v, int& out) {
  if (!std::isfinite(v)) return false;
  double r = std::round(static_cast<double>(v));
  if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(r);
  return true;
}

// trunc of a decimal scaled to whole units (1000 * v for three decimals). Binary floating
// point puts written decimals such as 1.13 or .029 just below their value (112.99999...),
// and a plain trunc would then cut them one unit low. Grid-in values carry at most a few
// decimals, so their scaled values are whole or far from the next whole number, while the
// rounding error stays below 1e-7: closing a gap of 1e-6 restores the written digits.
inline double truncScaled(double scaled) { return std::trunc(scaled + 1e-6); }

template <class T>
constexpr T clampTo(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace pw
