// Which vector instructions this processor runs; the wide kernels are compiled for AVX2 on
// their own and chosen at run time, so one build runs on older processors too.
#pragma once

namespace pw {

inline bool haveAvx2() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

}  // namespace pw
