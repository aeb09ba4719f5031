// The one time scale of the tests: with CADREL_TEST_HOOKS=1, CADREL_TIME_SCALE (a positive
// factor) scales every time-out and grace period that a test would otherwise wait out. Without
// the hooks the factor is 1, so an installed application behaves the same whatever else is set.
// Header-only, so that plug-ins which do not load the outside modules read the same setting.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace cadrel {

inline double testTimeScale() {
  if (qgetenv("CADREL_TEST_HOOKS") != "1") return 1.0;
  bool ok = false;
  const double scale = qEnvironmentVariable("CADREL_TIME_SCALE").toDouble(&ok);
  return ok && std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// A time in ms under a scale; 0 and negative (no time-out) stay as they are.
inline int scaledMs(int ms, double scale) {
  if (ms <= 0 || scale == 1.0) return ms;
  const double v = std::ceil(ms * scale);
  return v > 2e9 ? 2000000000 : std::max(1, static_cast<int>(v));
}

}  // namespace cadrel
