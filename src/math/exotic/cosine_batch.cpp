#include "math/exotic/cosine_batch.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "math/exotic/cosine_batch_kernels.hpp"
#include "math/exotic/simd_limit.hpp"

namespace tarnvik::math::exotic {
namespace {

// The plain loop; the lanes are independent, so the compiler may vectorise across them
// without changing any lane's order of additions (this file is built without contraction).
void dot_lane_groups_portable(const double* rows, size_t groups, size_t dims, const double* q,
                              double* out) {
    for (size_t g = 0; g < groups; ++g) {
        const double* r = rows + g * dims * kCosineLanes;
        double s[kCosineLanes] = {};
        for (size_t d = 0; d < dims; ++d) {
            const double qd = q[d];
            for (size_t l = 0; l < kCosineLanes; ++l) s[l] += r[lane_slot(d, l)] * qd;
        }
        for (size_t l = 0; l < kCosineLanes; ++l) out[g * kCosineLanes + l] = s[l];
    }
}

}  // namespace

bool batch_kernel_runs(BatchKernel k) {
    switch (k) {
        case BatchKernel::Portable:
            return true;
        case BatchKernel::Avx2:
            return simd_level_usable(SimdLevel::Avx2);
        case BatchKernel::Avx512:
            return simd_level_usable(SimdLevel::Avx512);
    }
    return false;
}

BatchKernel best_batch_kernel() {
    // Asked at every scan (two loads of flags): a test's hold of the kernel limit applies at once.
    return batch_kernel_runs(BatchKernel::Avx512) ? BatchKernel::Avx512
           : batch_kernel_runs(BatchKernel::Avx2) ? BatchKernel::Avx2
                                                  : BatchKernel::Portable;
}

const char* batch_kernel_name(BatchKernel k) {
    switch (k) {
        case BatchKernel::Portable:
            return "portable";
        case BatchKernel::Avx2:
            return "avx2";
        case BatchKernel::Avx512:
            return "avx512";
    }
    return "portable";
}

void dot_lane_groups(BatchKernel k, const double* rows, size_t groups, size_t dims, const double* q,
                     double* out) {
    switch (k) {
        case BatchKernel::Portable:
            return dot_lane_groups_portable(rows, groups, dims, q, out);
        case BatchKernel::Avx2:
            if (batch_kernel_runs(k))
                return detail::dot_lane_groups_avx2(rows, groups, dims, q, out);
            break;
        case BatchKernel::Avx512:
            if (batch_kernel_runs(k)) {
                return detail::dot_lane_groups_avx512(rows, groups, dims, q, out);
            }
            break;
    }
    // A caller that names a kernel the processor lacks made a programming error.
    std::fprintf(stderr, "dot_lane_groups: the %s kernel does not run on this processor\n",
                 batch_kernel_name(k));
    std::fflush(stderr);
    std::abort();
}

void dot_lane_groups(const double* rows, size_t groups, size_t dims, const double* q, double* out) {
    dot_lane_groups(best_batch_kernel(), rows, groups, dims, q, out);
}

double cosine_norm(std::span<const double> v) {
    double sq = 0.0;
    for (double x : v) sq += x * x;
    return std::sqrt(sq);
}

}  // namespace tarnvik::math::exotic
