#pragma once
// The local GGUF runtime as the rest of the system calls it: one chat generation at a time
// on a blocking-pool thread, events through the request's channel, load progress through a
// sink, the cancel handle checked at every step.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "ai/stream/chat_types.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"

namespace tarnvik::ai::gguf {

// TARNVIK_GGUF_MODEL, read afresh, when it names an existing regular file (links followed).
std::optional<std::filesystem::path> gguf_model_path_from_env();

// The model file's last component without its last extension ("sem modelo" when none).
std::string model_display_name(const std::filesystem::path& model_path);

// The id unchanged when 1 to 256 bytes with no control character, else none.
std::optional<std::string> sanitize_model_id(const std::string& id);

// The multimodal projector that belongs to a model, or none.
std::optional<std::filesystem::path> find_companion_mmproj(const std::filesystem::path& model_path);

// The output limit of a generation; `is_default` lets TARNVIK_GGUF_MAX_TOKENS win.
struct OutputLimit {
    uint64_t tokens = 512;
    bool is_default = true;
};

// Receives load progress; returns whether the report was taken.
using ProgressSink = std::function<bool(const GgufLoadProgress&)>;

namespace outcome {
struct Error {
    std::string text;
};
struct Stopped {};
struct Finished {
    GgufGenerationMetrics metrics;
    bool completed = false;
};
}  // namespace outcome
using LocalGenerationResult = std::variant<outcome::Error, outcome::Stopped, outcome::Finished>;

// Runs one local chat generation on the calling (blocking-pool) thread. Sends
// ContextPlanned and Token events through `events` while the handle is not cancelled.
LocalGenerationResult run_local_generation_blocking(const std::filesystem::path& model_path,
                                                    const ChatRequest& request, OutputLimit limit,
                                                    const ProgressSink& progress,
                                                    const runtime::CancelHandle& cancel,
                                                    const runtime::Sender<ChatStreamEvent>& events);

}  // namespace tarnvik::ai::gguf
