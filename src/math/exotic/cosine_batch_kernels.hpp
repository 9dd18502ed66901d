#pragma once
// The SIMD routines behind dot_lane_groups, each in its own file built for its instruction
// set (and without contraction of a product into its sum). Private to math/exotic.
#include <cstddef>

namespace tarnvik::math::exotic::detail {

void dot_lane_groups_avx2(const double* rows, size_t groups, size_t dims, const double* q,
                          double* out);
void dot_lane_groups_avx512(const double* rows, size_t groups, size_t dims, const double* q,
                            double* out);

}  // namespace tarnvik::math::exotic::detail
