#pragma once
// The cost record of a finished chat turn: who answered, the tokens in and out (measured by
// the local runtime, else estimated as characters ÷ 4), the cost when a price is known, and
// how the turn ended.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/stream/chat_types.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/common/chat_records.hpp"

namespace tarnvik::ui::chat {

struct CompletionFigures {
    const std::vector<ChatEntry>* transcript = nullptr;
    std::optional<std::string> session_id;
    // Reported for this request by the local runtime; none for a cloud answer.
    std::optional<ai::GgufGenerationMetrics> metrics;
    // The prompt-token estimate of this request's savings receipt.
    std::optional<uint64_t> receipt_sent_tokens;
    // False when the turn left no visible answer: the record is then "failed".
    bool answered = true;
};

// The "cost" / "chat.completion" record; none without an answer entry in the transcript.
std::optional<telemetry::event::TelemetryEvent> completion_telemetry_record(
    const CompletionFigures& f);

}  // namespace tarnvik::ui::chat
