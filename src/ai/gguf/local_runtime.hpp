#pragma once
// The local GGUF runtime as the rest of the system calls it: one chat generation at a time
// on a blocking-pool thread, events through the request's channel, load progress through a
// sink, the cancel handle checked at every step.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ai/gguf/companion.hpp"
#include "ai/gguf/records.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/stream/chat_types.hpp"
#include "base/result.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"

namespace tarnvik::ai::gguf {

// The output limit of a generation. With `is_default` the value is only a default:
// TARNVIK_GGUF_MAX_TOKENS wins when set, and without it the answer may grow into the
// context left after the prompt. Without `is_default` the value caps the answer.
struct OutputLimit {
    uint64_t tokens = 512;
    bool is_default = true;
};

namespace outcome {
// The generation failed; the text is for the operator.
struct Error {
    std::string text;
};
// Nothing to report: the sink refused the first report, or the request was cancelled
// before or right after the load.
struct Stopped {};
// `completed` is false when a cancel ended the generation.
struct Finished {
    GgufGenerationMetrics metrics;
    bool completed = false;
    GgufContextPlan plan;
};
}  // namespace outcome
using LocalGenerationResult = std::variant<outcome::Error, outcome::Stopped, outcome::Finished>;

// Runs one local chat generation on the calling (blocking-pool) thread. Sends
// ContextPlanned and Token events through `events` while the handle is not cancelled.
// Waits (polling, leaving at once on a cancel) while another local generation runs.
LocalGenerationResult run_local_generation_blocking(const std::filesystem::path& model_path,
                                                    const ChatRequest& request, OutputLimit limit,
                                                    const ProgressSink& progress,
                                                    const runtime::CancelHandle& cancel,
                                                    const runtime::Sender<ChatStreamEvent>& events);

// The same with the adaptive flag given explicitly (the blocking form passes
// `limit.is_default`).
LocalGenerationResult run_local_generation(const std::filesystem::path& model_path,
                                           const ChatRequest& request, uint64_t requested_limit,
                                           bool adaptive, const ProgressSink& progress,
                                           const runtime::CancelHandle& cancel,
                                           const runtime::Sender<ChatStreamEvent>& events);

// The settings panel's test of the local brain: loads the model, prefills a fixed prompt
// and stops at the first visible text. The elapsed milliseconds, or the failure text.
Result<uint64_t, std::string> run_local_model_test(const std::filesystem::path& model_path);

}  // namespace tarnvik::ai::gguf
