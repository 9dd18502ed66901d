/*
 * Lets a prompt start its prefill part of the way in when its opening tokens were decoded before.
 * save_prefix_cache copies sequence 0 into a slot shared by the whole process, and
 * restore_prefix_cache loads that copy into a context and cuts it back to the tokens both prompts
 * share. reuse_context_prefix first tries the cells still in the context and turns to the slot
 * only when they don't serve. Both return the index of the first prompt token still to be decoded,
 * so 0 means a full prefill. The slot's mutex guards each access to the entry.
 */
#include "ai/gguf/prefix_cache.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <llama.h>

namespace tarnvik::ai::gguf {
namespace {

// The state is usable only with the same model key and context size, so both are kept beside it.
// `prompt` lists the tokens the state covers, and `state_len` is the byte count actually written,
// which may be below the allocated size.
struct Entry {
    GgufModelKey key;
    uint32_t context_size = 0;
    std::vector<int32_t> prompt;
    std::unique_ptr<uint8_t[]> state;
    size_t state_len = 0;
};

struct Slot {
    std::mutex mu;
    std::optional<Entry> entry;
};

Slot& slot() {
    static Slot s;
    return s;
}

uint32_t min_tokens(const GgufEnv& env) {
    return env_u32_clamped(env, "TARNVIK_GGUF_PREFIX_CACHE_MIN_TOKENS", 32, 1, 131072);
}

// The widening comes before the shift: the top value, 4096 MB, is 2^32 bytes and would become 0 in
// 32 bits.
uint64_t max_bytes(const GgufEnv& env) {
    return static_cast<uint64_t>(
               env_u32_clamped(env, "TARNVIK_GGUF_PREFIX_CACHE_MAX_MB", 256, 16, 4096))
           << 20;
}

void clear_memory(llama_context* ctx) {
    llama_memory_clear(llama_get_memory(ctx), true);
}

}  // namespace

bool prefix_cache_enabled(const GgufEnv& env) {
    auto v = env.get("TARNVIK_GGUF_PREFIX_CACHE");
    if (!v) return true;
    auto w = trim_lower_ascii(*v);
    return !(w == "0" || w == "no" || w == "off" || w == "false");
}

uint32_t restore_prefix_cache(llama_context* ctx, const LoadedGgufModel& model,
                              const std::vector<int32_t>& prompt, const GgufEnv& env) {
    if (!prefix_cache_enabled(env) || prompt.size() < 2) return 0;
    auto& s = slot();
    std::lock_guard lock(s.mu);
    if (!s.entry) return 0;
    // An entry for another model or context size is freed at once, while a prompt that merely
    // shares too little leaves it in place.
    if (!(s.entry->key == model.key) || s.entry->context_size != model.context_size) {
        s.entry.reset();
        return 0;
    }
    const auto& stored = s.entry->prompt;
    const size_t n = std::min(stored.size(), prompt.size());
    size_t common = 0;
    while (common < n && stored[common] == prompt[common]) ++common;
    // At least one prompt token is always decoded again, for the logits of the last one.
    const size_t reuse = common == 0 ? 0 : common - 1;
    // With 80 shared tokens `reuse` is 79; at the default minimum of 32, at least 33 tokens must
    // match.
    if (reuse < min_tokens(env)) return 0;
    // A return of 0 means the load failed. The entry is dropped so that it isn't tried again, and
    // the context is emptied so that the returned 0 is true.
    if (llama_state_seq_set_data_ext(ctx, s.entry->state.get(), s.entry->state_len, 0, 0) == 0) {
        s.entry.reset();
        clear_memory(ctx);
        return 0;
    }
    // The loaded state covers the whole stored prompt. Everything from position `reuse` on must
    // go, or old cells would share positions with the tokens decoded next.
    if (!llama_memory_seq_rm(llama_get_memory(ctx), 0, static_cast<llama_pos>(reuse), -1)) {
        s.entry.reset();
        clear_memory(ctx);
        return 0;
    }
    return static_cast<uint32_t>(reuse);
}

uint32_t reuse_context_prefix(llama_context* ctx, std::vector<int32_t>& resident,
                              const LoadedGgufModel& model, const std::vector<int32_t>& prompt,
                              const GgufEnv& env) {
    if (prefix_cache_enabled(env) && prompt.size() >= 2 && !resident.empty()) {
        const size_t n = std::min(resident.size(), prompt.size());
        size_t common = 0;
        while (common < n && resident[common] == prompt[common]) ++common;
        // As for a restored state: the last shared token is decoded again (so the last
        // prompt token always is, for its logits).
        const size_t reuse = common == 0 ? 0 : common - 1;
        // The length test stands first because the removal changes the context. If the removal is
        // refused, control falls through to the full clear.
        if (reuse >= min_tokens(env) &&
            llama_memory_seq_rm(llama_get_memory(ctx), 0, static_cast<llama_pos>(reuse), -1)) {
            resident.resize(reuse);
            return static_cast<uint32_t>(reuse);
        }
    }
    // Cells are only marked free: clearing their data would touch the whole cache.
    llama_memory_clear(llama_get_memory(ctx), false);
    resident.clear();
    const uint32_t restored = restore_prefix_cache(ctx, model, prompt, env);
    // `restored` is below the prompt's length, and those tokens were compared equal, so the
    // prompt's own start describes the cells.
    resident.assign(prompt.begin(), prompt.begin() + restored);
    return restored;
}

void save_prefix_cache(llama_context* ctx, const LoadedGgufModel& model,
                       const std::vector<int32_t>& prompt, const GgufEnv& env) {
    if (!prefix_cache_enabled(env) || prompt.size() < min_tokens(env)) return;
    const size_t size = llama_state_seq_get_size_ext(ctx, 0, 0);
    // Leaving here keeps the previous entry; a failure after the reset below leaves the slot
    // empty.
    if (size == 0 || size > max_bytes(env)) return;
    {
        // The old state goes first: two states never share memory.
        std::lock_guard lock(slot().mu);
        slot().entry.reset();
    }
    // The buffer can be hundreds of megabytes, so a failed allocation just skips the save instead
    // of throwing.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
    if (!buf) return;
    const size_t written = llama_state_seq_get_data_ext(ctx, buf.get(), size, 0, 0);
    if (written == 0 || written > size) return;
    Entry e{model.key, model.context_size, prompt, std::move(buf), written};
    std::lock_guard lock(slot().mu);
    slot().entry = std::move(e);
}

void clear_prefix_cache() {
    std::lock_guard lock(slot().mu);
    slot().entry.reset();
}

PrefixCacheInfo prefix_cache_info() {
    std::lock_guard lock(slot().mu);
    if (!slot().entry) return {};
    return {true, slot().entry->prompt.size(), slot().entry->state_len};
}

}  // namespace tarnvik::ai::gguf
