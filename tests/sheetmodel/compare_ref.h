// The reference comparison kernels: plain scalar forms of the four kernels of compare.h, the
// behaviour written out loop by loop. They live with the tests and benchmarks, not in the
// worker: the fast kernels must give exactly their results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pw {

// Same parameters, same results as the kernels of compare.h.
namespace ref {
uint32_t modelCompareCoarseCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);
uint32_t modelCompareCoarseNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                       uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                       int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);
uint32_t modelCompareExactCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                               uint32_t xyLength, int width, int64_t data_min_y, int64_t data_max_y, int64_t data_min_x,
                               int64_t data_max_x, int32_t* valueAxis);
uint32_t modelCompareExactNolimitCase(const uint8_t* data, const uint16_t* y_idx_case, const uint16_t* x_idx_case,
                                      uint32_t xyLength, int width, int height, int64_t data_min_y, int64_t data_max_y,
                                      int64_t data_min_x, int64_t data_max_x, int32_t* valueAxis);
}  // namespace ref

}  // namespace pw
