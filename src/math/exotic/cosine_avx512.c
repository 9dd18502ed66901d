/* Built with -mavx512f: the products of two elements are taken in one 128-bit step and
 * each sum still adds its terms one at a time in index order, so the value equals the
 * portable loop's bit for bit. */
#include "math/exotic/cosine_avx512.h"
#include "math/exotic/simd_limit.h"

#include <immintrin.h>
#include <math.h>

int32_t stat_cosine_similarity_avx512(const double* a, const double* b, size_t n, double* out) {
    if (out == NULL) return 1;
    if ((a == NULL || b == NULL) && n > 0) return 1;
    /* The processor is asked on every call, through the kernel limit (simd_limit.hpp). */
    if (!tarnvik_simd_avx512f_usable()) return 4;
    if (n == 0) {
        *out = 0.0;
        return 0;
    }
    double dot = 0.0, na = 0.0, nb = 0.0;
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d va = _mm_loadu_pd(a + i);
        const __m128d vb = _mm_loadu_pd(b + i);
        double ab[2], aa[2], bb[2];
        _mm_storeu_pd(ab, _mm_mul_pd(va, vb));
        _mm_storeu_pd(aa, _mm_mul_pd(va, va));
        _mm_storeu_pd(bb, _mm_mul_pd(vb, vb));
        dot += ab[0];
        dot += ab[1];
        na += aa[0];
        na += aa[1];
        nb += bb[0];
        nb += bb[1];
    }
    if (i < n) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0.0 || nb == 0.0) {
        *out = 0.0;
        return 0;
    }
    *out = dot / (sqrt(na) * sqrt(nb));
    return 0;
}
