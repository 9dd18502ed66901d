/*
 * Holds at most one llama context in a mutex-guarded slot that lives as long as the process.
 * Taking moves it out, so the taker is its sole owner until keep_context puts one back.
 */
#include "ai/gguf/kept_context.hpp"

#include <mutex>
#include <utility>

#include <llama.h>

namespace tarnvik::ai::gguf {
namespace {

struct Slot {
    std::mutex mu;
    std::optional<KeptContext> context;
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

void KeptContextDeleter::operator()(llama_context* c) const {
    llama_free(c);
}

std::optional<KeptContext> take_kept_context() {
    std::lock_guard lock(slot().mu);
    return std::exchange(slot().context, std::nullopt);
}

void keep_context(KeptContext context) {
    if (!context.ctx) return;
    std::optional<KeptContext> old;
    {
        std::lock_guard lock(slot().mu);
        old = std::exchange(slot().context, std::move(context));
    }
    // `old` (if any) is freed here, outside the lock.
}

void clear_kept_context() {
    // Declared outside the locked block, so llama_free runs once the mutex is released.
    std::optional<KeptContext> old;
    {
        std::lock_guard lock(slot().mu);
        old = std::exchange(slot().context, std::nullopt);
    }
}

KeptContextInfo kept_context_info() {
    // The pointer is for comparison only, since another thread may take or free the context
    // afterwards.
    std::lock_guard lock(slot().mu);
    if (!slot().context) return {};
    return {true, slot().context->tokens.size(), slot().context->ctx.get()};
}

}  // namespace tarnvik::ai::gguf
