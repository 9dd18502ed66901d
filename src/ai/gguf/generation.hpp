#pragma once
// Pieces of the local generation that tests reach directly.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "ai/gguf/settings.hpp"
#include "ai/stream/chat_types.hpp"
#include "runtime/cancel.hpp"
#include "runtime/channel.hpp"

struct llama_sampler;

namespace tarnvik::ai::gguf {

// The exclusive runtime lock: one local generation or model test at a time. Guards no
// data; its holder is the only local generation running.
std::mutex& exclusive_runtime_lock();

// Drops the text when cancelled (false); otherwise sends Token and says whether it went.
bool emit_token(const runtime::CancelHandle& cancel, const runtime::Sender<ChatStreamEvent>& events,
                std::string text);

using Clock = std::chrono::steady_clock;

GgufGenerationMetrics build_generation_metrics(bool completed, const GgufContextPlan& plan,
                                               uint64_t generated, uint64_t prefix_cache_tokens,
                                               std::optional<Clock::time_point> sampling_start,
                                               Clock::duration queue, Clock::duration planning,
                                               Clock::duration prefill,
                                               std::optional<Clock::duration> ttft,
                                               Clock::time_point request_start);

// Penalties, then greedy (temperature <= 0) or top-k, top-p, min-p, temperature, dist.
llama_sampler* build_sampler_chain(const GgufSamplingConfig& sampling, int32_t n_vocab);

// Whole milliseconds of a duration, 0 when negative.
uint64_t whole_ms(Clock::duration d);

}  // namespace tarnvik::ai::gguf
