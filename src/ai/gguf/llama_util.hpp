#pragma once
// Internal to the runtime: owning wrappers over llama.cpp handles and the English reason
// texts that llama.cpp's failures are reported with.
#include <memory>
#include <optional>
#include <string>

#include <llama.h>

namespace tarnvik::ai::gguf {

using ModelHandle = std::shared_ptr<llama_model>;

struct ContextDeleter {
    void operator()(llama_context* c) const { llama_free(c); }
};
using ContextPtr = std::unique_ptr<llama_context, ContextDeleter>;

struct SamplerDeleter {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerDeleter>;

// A token batch freed on every exit path.
class Batch {
  public:
    Batch(int32_t n_tokens, int32_t n_seq)
        : b_(llama_batch_init(n_tokens, 0, n_seq)), capacity_(n_tokens) {}
    ~Batch() { llama_batch_free(b_); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void clear() { b_.n_tokens = 0; }
    // False when the batch is full.
    bool add(llama_token token, llama_pos pos, llama_seq_id seq, bool logits) {
        if (b_.n_tokens >= capacity_) return false;
        const int32_t i = b_.n_tokens;
        b_.token[i] = token;
        b_.pos[i] = pos;
        b_.n_seq_id[i] = 1;
        b_.seq_id[i][0] = seq;
        b_.logits[i] = logits ? 1 : 0;
        b_.n_tokens = i + 1;
        return true;
    }
    int32_t size() const { return b_.n_tokens; }
    int32_t capacity() const { return capacity_; }
    llama_batch& get() { return b_; }

  private:
    llama_batch b_;
    int32_t capacity_;
};

// The metadata value `key` of a model, or none.
std::optional<std::string> model_meta(const llama_model* model, const char* key);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", "Decode Error {}: unknown".
std::string decode_error_text(int32_t status);
// "Insufficient Space of {}".
std::string batch_full_text(int32_t capacity);

// "nul byte found in provided data at position: {}" when `s` holds a NUL byte.
std::optional<std::string> nul_byte_reason(const std::string& s);

}  // namespace tarnvik::ai::gguf
