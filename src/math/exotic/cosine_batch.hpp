#pragma once
// Many dot products with one query at once, for scans over stored vectors. Rows sit side by
// side in lane groups of kCosineLanes rows: in a group, component d of lane l is at
// d * kCosineLanes + l, so one SIMD register holds component d of eight rows and every lane
// adds its own products in index order. No product is fused with its addition (each is
// rounded first, as in the portable loop), so a lane's dot equals the portable loop's bit for
// bit, and cosine_from_norms of it with the two cosine_norm values equals portable_cosine.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnvik::math::exotic {

inline constexpr size_t kCosineLanes = 8;

// The index of component `d` of lane `lane` within a lane group.
inline size_t lane_slot(size_t d, size_t lane) {
    return d * kCosineLanes + lane;
}

// The code behind dot_lane_groups: the plain loop, or an AVX2 or AVX-512F routine.
enum class BatchKernel : uint8_t { Portable, Avx2, Avx512 };

// Whether `k` may run here: the processor runs it and the kernel limit (simd_limit.hpp) does not
// hold it out. Portable always may.
bool batch_kernel_runs(BatchKernel k);
// The fastest kernel that may run here.
BatchKernel best_batch_kernel();
// "portable", "avx2", "avx512".
const char* batch_kernel_name(BatchKernel k);

// For g < groups and l < kCosineLanes: out[g * kCosineLanes + l] = the sum over d < dims, in
// index order from 0.0, of rows[g * dims * kCosineLanes + lane_slot(d, l)] * q[d]. The
// kernel is best_batch_kernel().
void dot_lane_groups(const double* rows, size_t groups, size_t dims, const double* q, double* out);
// The same with a named kernel, which must run on this processor (tests, benchmark).
void dot_lane_groups(BatchKernel k, const double* rows, size_t groups, size_t dims, const double* q,
                     double* out);

// The square root of the sum of v's squares, added in index order: the portable loop's norm.
double cosine_norm(std::span<const double> v);
// The portable loop's last step: 0.0 when either norm is 0.0, otherwise
// dot / (norm_a * norm_b), not clamped; a NaN stays NaN.
inline double cosine_from_norms(double dot, double norm_a, double norm_b) {
    if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
    return dot / (norm_a * norm_b);
}

}  // namespace tarnvik::math::exotic
