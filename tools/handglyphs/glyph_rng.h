// The glyphs' own random numbers: a splitmix step, so a seed draws the same glyphs on every
// machine and library version.
#pragma once

#include <cstdint>

namespace pw::handglyphs::detail {

inline uint64_t mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct Rng {
  uint64_t s;
  uint64_t next() { return s = mix(s); }
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
  }
  bool chance(double p) { return uniform(0, 1) < p; }
};

}  // namespace pw::handglyphs::detail
