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

// Short names for the phases, as the runtime reports them.
namespace load_phase {
inline constexpr LoadPhase kQueued = LoadPhase::Queued;
inline constexpr LoadPhase kInspecting = LoadPhase::Inspecting;
inline constexpr LoadPhase kFitting = LoadPhase::Fitting;
inline constexpr LoadPhase kLoading = LoadPhase::Loading;
inline constexpr LoadPhase kReady = LoadPhase::Ready;
}  // namespace load_phase

// "Queued", "Inspecting", "Fitting", "Loading", "Ready".
const char* load_phase_name(LoadPhase phase);

// "TypeName { field: value, ... }" with the fields in declaration order.
std::string debug_text(const GgufLoadProgress& p);
std::string debug_text(const GgufContextPlan& p);
std::string debug_text(const GgufGenerationMetrics& m);

// The fraction of a Loading report for llama.cpp's own progress p (clamped to 0..1).
float loading_fraction(float p);

}  // namespace tarnvik::ai::gguf
