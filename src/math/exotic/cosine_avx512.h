/* The AVX-512F cosine routine: a plain C function without state. `a` and `b` hold `n`
 * doubles each; the cosine is written to `out`. Returns 0 (written), 1 (a needed pointer
 * is null, nothing written) or 4 (the processor lacks AVX-512F, or the kernel limit holds it
 * out: nothing written). */
#ifndef TARNVIK_MATH_EXOTIC_COSINE_AVX512_H
#define TARNVIK_MATH_EXOTIC_COSINE_AVX512_H
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t stat_cosine_similarity_avx512(const double* a, const double* b, size_t n, double* out);

#ifdef __cplusplus
}
#endif
#endif
