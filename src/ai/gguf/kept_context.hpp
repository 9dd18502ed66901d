#pragma once
// The llama.cpp context kept between generations while the model and the context settings
// stay the same: making one allocates (and clears) the whole KV cache, which costs more
// than the prefill of a cached prompt. It remembers the tokens its sequence 0 holds, so
// the next prompt keeps their shared prefix in place.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct llama_context;
struct llama_model;

namespace tarnvik::ai::gguf {

struct ContextSettings {
    uint32_t n_ctx = 0;
    uint32_t n_batch = 0;
    uint32_t n_ubatch = 0;
    int32_t threads = 0;
    bool operator==(const ContextSettings&) const = default;
};

struct KeptContextDeleter {
    void operator()(llama_context* c) const;
};

struct KeptContext {
    std::shared_ptr<llama_model> model;  // the context never outlives its model
    ContextSettings settings;
    std::unique_ptr<llama_context, KeptContextDeleter> ctx;
    // Sequence 0 of the context, position by position.
    std::vector<int32_t> tokens;
};

// Takes the kept context out of its slot (the slot is then empty), or none.
std::optional<KeptContext> take_kept_context();

// Puts a context back for the next generation (replacing any other).
void keep_context(KeptContext context);

// Frees the kept context (the loader does so before it loads a model anew).
void clear_kept_context();

// Whether a context is kept, and how many tokens it holds (for tests).
struct KeptContextInfo {
    bool present = false;
    size_t tokens = 0;
    const llama_context* ctx = nullptr;
};
KeptContextInfo kept_context_info();

}  // namespace tarnvik::ai::gguf
