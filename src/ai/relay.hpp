#pragma once
// The relay a chat turn reads its brain through, and the local GGUF stream. The relay
// passes events on and watches for content (a Token that is not blank); when a cloud
// brain fails or ends before content, it switches once to the local GGUF model configured
// in the environment (announced by Fallback), or, with no fallback armed, ends with one of
// two fixed texts. The local stream bridges the runtime, which runs on a blocking-pool
// thread, through an unbounded channel, so the worker never waits for its consumer.
#include <cstdint>
#include <filesystem>
#include <string>

#include "ai/brain_seams.hpp"
#include "ai/stream/brain_stream.hpp"

namespace tarnvik::ai {

inline constexpr std::string_view kPrimaryFailedText =
    "O brain selecionado falhou antes de produzir conteúdo.";
inline constexpr std::string_view kPrimaryEmptyText =
    "O brain selecionado encerrou o stream sem produzir conteúdo.";
inline constexpr std::string_view kFallbackEmptyText =
    "O fallback GGUF local encerrou sem produzir conteúdo.";
inline constexpr std::string_view kFallbackFailedPrefix = "O fallback GGUF local falhou: ";

// The relay over `route` (a copy of the request goes to the primary). The fallback is
// armed when allowed, the route is a cloud route and TARNVIK_GGUF_MODEL names a model file.
BrainStreamPtr chat_with_local_fallback(const BrainRoute& route, ChatRequest request,
                                        runtime::CancelHandle cancel, bool allow_fallback,
                                        const BrainSeams& seams = {});

// The local GGUF stream: one generation on the blocking pool, its events relayed; after
// its terminal event the next pull waits for the worker to finish (unless cancelled).
BrainStreamPtr local_gguf_stream(std::filesystem::path model_path, ChatRequest request,
                                 uint64_t output_tokens_default, runtime::CancelHandle cancel,
                                 const BrainSeams& seams = {});

// Where load progress goes: the request's cancel handle and the channel's sender.
struct LoadProgressSink {
    runtime::CancelHandle cancel;
    runtime::Sender<ChatStreamEvent> sender;
};

// Drops the report (false) once cancelled; otherwise whether the channel took it.
bool emit_load_progress(const LoadProgressSink& sink, const GgufLoadProgress& progress);

// The blocking half of the local stream: runs the generation and sends what its result
// calls for (Failed, or Metrics then Done), never after a cancel.
void local_chat_bridge(const std::filesystem::path& model_path, const ChatRequest& request,
                       uint64_t output_tokens_default, runtime::Sender<ChatStreamEvent> sender,
                       const runtime::CancelHandle& cancel, const LocalGenerationFn& generate = {});

}  // namespace tarnvik::ai
