#pragma once
// The local runtime's report records (load progress, context plan, generation metrics)
// travel in the brain stream's events and are defined with it; this header names the
// load phases the runtime reports and gives each record its debug text form.
#include <functional>
#include <string>

#include "ai/stream/chat_types.hpp"

namespace tarnvik::ai::gguf {

// Receives load progress; false means nobody listens any more or the request was cancelled.
using ProgressSink = std::function<bool(const GgufLoadProgress&)>;

// The phases this runtime reports, mapped onto the stream's phase numbering.
namespace load_phase {
inline constexpr GgufLoadPhase kQueued = GgufLoadPhase::Queued;
inline constexpr GgufLoadPhase kInspecting = GgufLoadPhase::ReadingMetadata;
inline constexpr GgufLoadPhase kFitting = GgufLoadPhase::FittingMemory;
inline constexpr GgufLoadPhase kLoading = GgufLoadPhase::LoadingWeights;
inline constexpr GgufLoadPhase kReady = GgufLoadPhase::Ready;
}  // namespace load_phase

// "Queued", "Inspecting", "Fitting", "Loading", "Ready" (and the stream's other names).
const char* load_phase_name(GgufLoadPhase phase);

// "TypeName { field: value, ... }" with the fields in declaration order.
std::string debug_text(const GgufLoadProgress& p);
std::string debug_text(const GgufContextPlan& p);
std::string debug_text(const GgufGenerationMetrics& m);

// The fraction of a Loading report for llama.cpp's own progress p (clamped to 0..1).
float loading_fraction(float p);

}  // namespace tarnvik::ai::gguf
