/*
 * Turns the runtime's progress, plan and metrics records into one-line debug text, and maps the
 * model loader's own progress onto the middle of the overall load scale. The functions keep no
 * state and depend only on their arguments.
 */
#include "ai/gguf/records.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarnvik::ai::gguf {

const char* load_phase_name(LoadPhase phase) {
    switch (phase) {
        case LoadPhase::Queued:
            return "Queued";
        case LoadPhase::Inspecting:
            return "Inspecting";
        case LoadPhase::Fitting:
            return "Fitting";
        case LoadPhase::Loading:
            return "Loading";
        case LoadPhase::Ready:
            return "Ready";
    }
    // Reached only by a value outside the listed phases, such as one cast from an integer.
    return "Unknown";
}

std::string debug_text(const GgufLoadProgress& p) {
    // The doubled braces print as single ones, and {:?} quotes and escapes the detail text, so a
    // line break in it can't split the output.
    return fmt::format("GgufLoadProgress {{ phase: {}, fraction: {}, detail: {:?} }}",
                       load_phase_name(p.phase), p.fraction, p.detail);
}

std::string debug_text(const GgufContextPlan& p) {
    return fmt::format(
        "GgufContextPlan {{ context_size: {}, original_prompt_tokens: {}, prompt_tokens: {}, "
        "reserved_output_tokens: {}, dropped_memory_chars: {}, dropped_recency_chars: {}, "
        "dropped_attachment_chars: {}, dropped_user_chars: {} }}",
        p.context_size, p.original_prompt_tokens, p.prompt_tokens, p.reserved_output_tokens,
        p.dropped_memory_chars, p.dropped_recency_chars, p.dropped_attachment_chars,
        p.dropped_user_chars);
}

// Arguments are matched to the placeholders by position, so a new field must be added at the same
// place in both lists. An unset `ttft_ms` prints as None, a set one as Some(value).
std::string debug_text(const GgufGenerationMetrics& m) {
    return fmt::format(
        "GgufGenerationMetrics {{ context_size: {}, prompt_tokens: {}, generated_tokens: {}, "
        "reserved_output_tokens: {}, output_limit_tokens: {}, hit_output_limit: {}, "
        "prefix_cache_tokens: {}, "
        "queue_ms: {}, planning_ms: {}, prefill_ms: {}, ttft_ms: {}, generation_ms: {}, total_ms: "
        "{}, "
        "tokens_per_second: {} }}",
        m.context_size, m.prompt_tokens, m.generated_tokens, m.reserved_output_tokens,
        m.output_limit_tokens, m.hit_output_limit, m.prefix_cache_tokens, m.queue_ms, m.planning_ms,
        m.prefill_ms, m.ttft_ms ? fmt::format("Some({})", *m.ttft_ms) : std::string("None"),
        m.generation_ms, m.total_ms, m.tokens_per_second);
}

// 0 gives 0.10, 0.5 gives 0.54 and 1 gives 0.98, which leaves room below and above for the other
// phases; the outer min keeps float rounding from passing 0.98.
float loading_fraction(float p) {
    return std::min(0.98f, 0.10f + 0.88f * std::clamp(p, 0.0f, 1.0f));
}

}  // namespace tarnvik::ai::gguf
