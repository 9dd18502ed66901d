// Built with -mavx512f -ffp-contract=off: one register holds component d of a lane group's
// eight rows; the multiply and the add stay two instructions, so every lane adds rounded
// products in index order. Four groups advance together to hide the adds' latency.
#include <immintrin.h>

#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/cosine_batch_kernels.hpp"

namespace tarnvik::math::exotic::detail {

void dot_lane_groups_avx512(const double* rows, size_t groups, size_t dims, const double* q,
                            double* out) {
    const size_t stride = dims * kCosineLanes;
    size_t g = 0;
    for (; g + 4 <= groups; g += 4) {
        const double* r = rows + g * stride;
        __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
        __m512d s2 = _mm512_setzero_pd(), s3 = _mm512_setzero_pd();
        for (size_t d = 0; d < dims; ++d) {
            const __m512d qd = _mm512_set1_pd(q[d]);
            const size_t at = d * kCosineLanes;
            s0 = _mm512_add_pd(s0, _mm512_mul_pd(_mm512_loadu_pd(r + at), qd));
            s1 = _mm512_add_pd(s1, _mm512_mul_pd(_mm512_loadu_pd(r + stride + at), qd));
            s2 = _mm512_add_pd(s2, _mm512_mul_pd(_mm512_loadu_pd(r + 2 * stride + at), qd));
            s3 = _mm512_add_pd(s3, _mm512_mul_pd(_mm512_loadu_pd(r + 3 * stride + at), qd));
        }
        double* o = out + g * kCosineLanes;
        _mm512_storeu_pd(o, s0);
        _mm512_storeu_pd(o + kCosineLanes, s1);
        _mm512_storeu_pd(o + 2 * kCosineLanes, s2);
        _mm512_storeu_pd(o + 3 * kCosineLanes, s3);
    }
    for (; g < groups; ++g) {
        const double* r = rows + g * stride;
        __m512d s = _mm512_setzero_pd();
        for (size_t d = 0; d < dims; ++d) {
            s = _mm512_add_pd(
                s, _mm512_mul_pd(_mm512_loadu_pd(r + d * kCosineLanes), _mm512_set1_pd(q[d])));
        }
        _mm512_storeu_pd(out + g * kCosineLanes, s);
    }
}

}  // namespace tarnvik::math::exotic::detail
