/*
 * Builds a token sequence by taking the best-scoring token at each step and feeding it back as the
 * next input. The logits of student_forward pass through the transition, cluster and trigram
 * priors in that order, as far as they are set. Each prior is handed a snapshot of the logits its
 * predecessor left.
 */
#include "student/generate.hpp"

#include <vector>

namespace tarnvik::native::student {

uint64_t generate_greedy(const Student& s, int32_t start, uint64_t max_tokens, int64_t* out,
                         StopFn stop, void* ctx) {
    int64_t previous = -1;
    // A negative start is taken as a huge unsigned id, which no vocabulary holds.
    uint64_t current = static_cast<uint64_t>(static_cast<int64_t>(start));
    uint64_t written = 0;
    std::vector<float> logits, snapshot;
    while (written < max_tokens) {
        if (!student_forward(s.model, current, logits)) break;
        if (s.transition) {
            snapshot = logits;
            apply_transition_prior(*s.transition, current, snapshot, logits);
        }
        if (s.cluster) {
            snapshot = logits;
            apply_cluster_prior(*s.cluster, current, snapshot, logits);
        }
        // The first step has no earlier token, so this prior takes part from the second step on.
        if (s.trigram && previous >= 0) {
            snapshot = logits;
            apply_trigram_prior(*s.trigram, static_cast<uint64_t>(previous), current, snapshot,
                                logits);
        }
        const uint64_t next = first_argmax(logits);
        out[written++] = static_cast<int64_t>(next);
        if (stop && stop(ctx, static_cast<int64_t>(next)) != 0) break;
        previous = static_cast<int64_t>(current);
        current = next;
    }
    return written;
}

}  // namespace tarnvik::native::student
