#pragma once
// The vocabulary of the brain layer: what a caller asks (ChatRequest), how it reaches a
// brain (BrainRoute), and the one event type every brain answers with (ChatStreamEvent).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnvik::ai {

// An image attachment. Copies share one immutable buffer.
struct CompletionImage {
    std::string name;
    std::shared_ptr<const std::string> bytes;
};

struct ChatRequest {
    std::string system;
    std::string memory;
    std::string recency;
    std::string attachment;
    std::string user;
    std::optional<CompletionImage> image;
};

// The stages of loading a local model, in the order a load goes through them: waiting for
// the runtime, checking the file, fitting memory, mapping the weights, ready.
enum class LoadPhase : uint8_t { Queued = 0, Inspecting = 1, Fitting = 2, Loading = 3, Ready = 4 };

struct GgufLoadProgress {
    LoadPhase phase = LoadPhase::Queued;
    float fraction = 0.0f;  // 0 to 1
    std::string detail;
    bool operator==(const GgufLoadProgress&) const = default;
};

struct GgufContextPlan {
    uint64_t context_size = 0;
    uint64_t original_prompt_tokens = 0;
    uint64_t prompt_tokens = 0;
    uint64_t reserved_output_tokens = 0;
    uint64_t dropped_memory_chars = 0;
    uint64_t dropped_recency_chars = 0;
    uint64_t dropped_attachment_chars = 0;
    uint64_t dropped_user_chars = 0;
    bool operator==(const GgufContextPlan&) const = default;
};

// Durations are milliseconds; 64 bits hold any duration this program can see.
struct GgufGenerationMetrics {
    uint64_t context_size = 0;
    uint64_t prompt_tokens = 0;
    uint64_t generated_tokens = 0;
    uint64_t reserved_output_tokens = 0;
    uint64_t output_limit_tokens = 0;
    bool hit_output_limit = false;
    uint64_t prefix_cache_tokens = 0;
    uint64_t queue_ms = 0;
    uint64_t planning_ms = 0;
    uint64_t prefill_ms = 0;
    std::optional<uint64_t> ttft_ms;
    uint64_t generation_ms = 0;
    uint64_t total_ms = 0;
    double tokens_per_second = 0.0;
    bool operator==(const GgufGenerationMetrics&) const = default;
};

// Why an answer that ended is not whole: what arrived is kept, and the consumer marks it.
enum class CutOff : uint8_t {
    StreamEnded,   // the body ended with neither "[DONE]" nor a finish reason
    ChunkRefused,  // a chunk after the first content did not decode
};

namespace event {
struct Token {
    std::string text;
};
struct LoadProgress {
    GgufLoadProgress progress;
};
struct ContextPlanned {
    GgufContextPlan plan;
};
struct Metrics {
    GgufGenerationMetrics metrics;
};
struct Fallback {
    std::string label;
};
struct Done {
    std::optional<CutOff> cut_off;  // none: the answer is complete
    std::string detail;             // ChunkRefused: the decoder's message
};
struct Failed {
    std::string text;
};
}  // namespace event

// Variants in declaration order: Token, LoadProgress, ContextPlanned, Metrics, Fallback,
// Done, Failed. Done and Failed end a stream.
using ChatStreamEvent = std::variant<event::Token, event::LoadProgress, event::ContextPlanned,
                                     event::Metrics, event::Fallback, event::Done, event::Failed>;

inline bool is_terminal(const ChatStreamEvent& e) {
    return std::holds_alternative<event::Done>(e) || std::holds_alternative<event::Failed>(e);
}

// Which kind of brain a route reaches. OpenAi, Moonshot, Zai and Named are cloud routes.
struct ProviderKind {
    enum class Tag : uint8_t { OpenAi, Moonshot, Zai, CompactStudent, LocalGguf, Named };
    Tag tag = Tag::OpenAi;
    std::string name;  // only for Named: "OpenCode Zen", a custom brain's name, "Nimbrel"

    static ProviderKind open_ai() { return {Tag::OpenAi, {}}; }
    static ProviderKind moonshot() { return {Tag::Moonshot, {}}; }
    static ProviderKind zai() { return {Tag::Zai, {}}; }
    static ProviderKind compact_student() { return {Tag::CompactStudent, {}}; }
    static ProviderKind local_gguf() { return {Tag::LocalGguf, {}}; }
    static ProviderKind named(std::string n) { return {Tag::Named, std::move(n)}; }

    bool is_cloud() const { return tag != Tag::CompactStudent && tag != Tag::LocalGguf; }
    bool operator==(const ProviderKind&) const = default;
};

struct BrainRoute {
    std::string endpoint;  // full chat-completions URL; empty for local routes
    std::string api_key;   // empty for local routes, may be empty for a loopback server
    std::string model;
    std::optional<std::string> model_path;  // GGUF file or student artefact folder
    ProviderKind provider;
    bool operator==(const BrainRoute&) const = default;
};

}  // namespace tarnvik::ai
