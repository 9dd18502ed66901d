#pragma once
// The compact student's brain stream, as route choice opens it.
#include <string>

#include "ai/stream/brain_stream.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai {

// Generates the whole answer from the artefact folder first, then emits one Token per
// generated token and Done; a failure is one Failed ("artifact not found: {}", "load
// error: {}", ...). The system prompt is not given to the student.
BrainStreamPtr student_token_stream(std::string artifact_dir, std::string user_message,
                                    runtime::CancelHandle cancel);

}  // namespace tarnvik::ai
