#pragma once
// One saved llama.cpp sequence state per process: the state of the last text prompt after
// its prefill, so that the next prompt sharing its leading tokens skips them.
#include <cstdint>
#include <vector>

#include "ai/gguf/loader.hpp"
#include "ai/gguf/settings.hpp"

struct llama_context;

namespace tarnvik::ai::gguf {

bool prefix_cache_enabled(const GgufEnv& env);

// How many leading prompt tokens the context now holds (0 to prompt length - 1).
uint32_t restore_prefix_cache(llama_context* ctx, const LoadedGgufModel& model,
                              const std::vector<int32_t>& prompt, const GgufEnv& env);

// The prefill start for a context that is kept between generations and whose sequence 0
// holds `resident`: the prefix it shares with `prompt` stays in place (only what follows it
// is removed) when that reuse is allowed and long enough; otherwise the context is emptied
// and the saved state is restored as above. `resident` is left as what the context holds.
uint32_t reuse_context_prefix(llama_context* ctx, std::vector<int32_t>& resident,
                              const LoadedGgufModel& model, const std::vector<int32_t>& prompt,
                              const GgufEnv& env);

// Saves the context's sequence 0 after the whole prompt was decoded.
void save_prefix_cache(llama_context* ctx, const LoadedGgufModel& model,
                       const std::vector<int32_t>& prompt, const GgufEnv& env);

// Empties the slot (the loader does so whenever it loads a model anew).
void clear_prefix_cache();

// For tests and status: whether an entry is held, and its prompt length.
struct PrefixCacheInfo {
    bool present = false;
    size_t prompt_tokens = 0;
    size_t state_bytes = 0;
};
PrefixCacheInfo prefix_cache_info();

}  // namespace tarnvik::ai::gguf
