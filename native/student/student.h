/* The compact student's C interface: an opaque handle over the model and its three logit
 * priors. No C++ exception crosses these entries; a failed load returns NULL and leaves its
 * reason in a per-thread text, a failed prior load leaves the prior's slot empty. */
#ifndef TARNVIK_NATIVE_STUDENT_H
#define TARNVIK_NATIVE_STUDENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StudentHandle StudentHandle;

/* Empties this thread's last-error text, then loads the manifest and its weights. */
StudentHandle* student_load(const char* manifest_path);
/* Each prior loader returns NULL when the prior was loaded, else the reason its slot is
 * empty, valid until the thread's next prior load; the last-error text is left alone. */
const char* student_load_transition_prior(StudentHandle* handle, const char* path);
const char* student_load_cluster_prior(StudentHandle* handle, const char* path);
const char* student_load_trigram_prior(StudentHandle* handle, const char* path);
/* Greedy generation from `start`; returns how many tokens were written to `out`. */
uint64_t student_generate(const StudentHandle* handle, int32_t start, uint64_t max_tokens,
                          int64_t* out);
/* Asked after each token is written; a nonzero return ends the generation there (an
 * end-of-sequence token, a cancel). It must not throw. */
typedef int (*StudentStopFn)(void* ctx, int64_t token);
/* student_generate that also stops when `stop` (when not NULL) asks to. */
uint64_t student_generate_until(const StudentHandle* handle, int32_t start, uint64_t max_tokens,
                                int64_t* out, StudentStopFn stop, void* ctx);
uint64_t student_vocab_size(const StudentHandle* handle);
void student_free(StudentHandle* handle);
/* This thread's last load error, or NULL; valid until its next student_load. */
const char* student_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
