#pragma once
// What a caller may replace when opening brain streams: the local generation function
// (the llama.cpp runtime by default) and the cloud stream's client options. Tests and
// benchmarks use stand-ins; the chat wraps the real runtime to keep its own failure text,
// which the relay replaces by a fixed one before content.
#include <filesystem>
#include <functional>

#include "ai/cloud_stream.hpp"
#include "ai/gguf/local_runtime.hpp"

namespace tarnvik::ai {

using LocalGenerationFn = std::function<gguf::LocalGenerationResult(
    const std::filesystem::path&, const ChatRequest&, gguf::OutputLimit, const gguf::ProgressSink&,
    const runtime::CancelHandle&, const runtime::Sender<ChatStreamEvent>&)>;

struct BrainSeams {
    // Empty: gguf::run_local_generation_blocking.
    LocalGenerationFn local_generation;
    CloudStreamOptions cloud;
};

}  // namespace tarnvik::ai
