#pragma once
// Greedy generation over a model and its filled prior slots.
#include <cstdint>
#include <memory>

#include "student/model.hpp"
#include "student/priors.hpp"

namespace tarnvik::native::student {

struct Student {
    StudentModel model;
    std::unique_ptr<TransitionPrior> transition;
    std::unique_ptr<ClusterResidualPrior> cluster;
    std::unique_ptr<TrigramPrior> trigram;
};

// Asked after each token is written; nonzero ends the generation there.
using StopFn = int (*)(void* ctx, int64_t token);

// Writes at most `max_tokens` ids to `out`; stops early when a forward pass fails or when
// `stop` (if given) asks to.
uint64_t generate_greedy(const Student& s, int32_t start, uint64_t max_tokens, int64_t* out,
                         StopFn stop = nullptr, void* ctx = nullptr);

}  // namespace tarnvik::native::student
