/* The C routines' question of the kernel limit (simd_limit.hpp): 1 when AVX-512F may run
 * here, 0 when the processor lacks it or the limit holds it out. */
#ifndef TARNVIK_MATH_EXOTIC_SIMD_LIMIT_H
#define TARNVIK_MATH_EXOTIC_SIMD_LIMIT_H

#ifdef __cplusplus
extern "C" {
#endif

int tarnvik_simd_avx512f_usable(void);

#ifdef __cplusplus
}
#endif
#endif
