// Built with -mavx2 -ffp-contract=off: a lane group's eight rows take two
// registers; the multiply and the add stay two instructions, so every lane adds rounded
// products in index order. Two groups advance together to hide the adds' latency.
#include <immintrin.h>

#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/cosine_batch_kernels.hpp"

namespace tarnvik::math::exotic::detail {

void dot_lane_groups_avx2(const double* rows, size_t groups, size_t dims, const double* q,
                          double* out) {
    const size_t stride = dims * kCosineLanes;
    size_t g = 0;
    for (; g + 2 <= groups; g += 2) {
        const double* r = rows + g * stride;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
        for (size_t d = 0; d < dims; ++d) {
            const __m256d qd = _mm256_set1_pd(q[d]);
            const size_t at = d * kCosineLanes;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(r + at), qd));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(r + at + 4), qd));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(r + stride + at), qd));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(r + stride + at + 4), qd));
        }
        double* o = out + g * kCosineLanes;
        _mm256_storeu_pd(o, s0);
        _mm256_storeu_pd(o + 4, s1);
        _mm256_storeu_pd(o + kCosineLanes, s2);
        _mm256_storeu_pd(o + kCosineLanes + 4, s3);
    }
    for (; g < groups; ++g) {
        const double* r = rows + g * stride;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        for (size_t d = 0; d < dims; ++d) {
            const __m256d qd = _mm256_set1_pd(q[d]);
            const size_t at = d * kCosineLanes;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(r + at), qd));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(r + at + 4), qd));
        }
        _mm256_storeu_pd(out + g * kCosineLanes, s0);
        _mm256_storeu_pd(out + g * kCosineLanes + 4, s1);
    }
}

}  // namespace tarnvik::math::exotic::detail
