/*
 * Builds one cost record from a turn's transcript and figures and hands it back without storing
 * it. A backward scan finds the latest assistant entry, whose label names the model; without such
 * an entry there is no record. Token counts then come from the runtime's metrics or, without them,
 * from the receipt and text lengths. Both branches fill the same payload and share the code after
 * them, which sets the total, cost and status.
 */
#include "ui/screens/chat/completion_telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ai/provider_models.hpp"
#include "ui/screens/chat/chat_text.hpp"

namespace tarnvik::ui::chat {
namespace {

int64_t estimate_tokens(std::string_view text) {
    // The division rounds down and the floor is 1: 11 characters give 2 tokens, 3 characters or an
    // empty text give 1.
    return std::max<int64_t>(static_cast<int64_t>(count_scalars(text) / 4), 1);
}

int64_t capped_i64(uint64_t v) {
    // A count above the signed maximum would turn negative in the cast, so it is capped first.
    return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max()));
}

}  // namespace

std::optional<telemetry::event::TelemetryEvent> completion_telemetry_record(
    const CompletionFigures& f) {
    if (!f.transcript) return std::nullopt;
    const auto& t = *f.transcript;
    // The size stands for "no answer found", since no index can equal it.
    size_t answer = t.size();
    for (size_t i = t.size(); i-- > 0;) {
        if (t[i].is_assistant()) {
            answer = i;
            break;
        }
    }
    if (answer == t.size()) return std::nullopt;
    const ChatEntry* question = nullptr;
    // Starts just before the answer and passes over earlier assistant entries to the nearest other
    // one.
    for (size_t i = answer; i-- > 0;) {
        if (!t[i].is_assistant()) {
            question = &t[i];
            break;
        }
    }

    int64_t input = 0, output = 0;
    nlohmann::ordered_json payload;
    payload["session_id"] = f.session_id.value_or("");
    std::string stop_reason = "completed";
    std::optional<int64_t> latency;
    if (f.metrics) {
        const auto& m = *f.metrics;
        input = capped_i64(m.prompt_tokens);
        output = capped_i64(m.generated_tokens);
        payload["in"] = input;
        payload["out"] = output;
        payload["measurement"] = "llama.cpp";
        payload["prefill_ms"] = m.prefill_ms;
        payload["ttft_ms"] = m.ttft_ms ? nlohmann::ordered_json(*m.ttft_ms) : nullptr;
        payload["tokens_per_second"] = std::round(m.tokens_per_second * 100.0) / 100.0;
        payload["prefix_cache_tokens"] = m.prefix_cache_tokens;
        if (m.hit_output_limit) stop_reason = "max_output_tokens";
        latency = capped_i64(m.total_ms);
    } else {
        // The receipt's count wins over the question's length; with neither, the input counts as
        // 1.
        input = f.receipt_sent_tokens ? capped_i64(*f.receipt_sent_tokens)
                : question            ? estimate_tokens(question->content)
                                      : 1;
        output = estimate_tokens(t[answer].content);
        payload["in"] = input;
        payload["out"] = output;
        payload["measurement"] = "chars/4 estimate";
    }

    const std::string model = t[answer].label.value_or("unknown");
    const int64_t total = input + output;
    auto e = telemetry::event::new_telemetry_event(
        "cost", model,
        static_cast<int32_t>(std::clamp<int64_t>(total, 0, std::numeric_limits<int32_t>::max())),
        payload.dump(), "chat.completion", std::nullopt);
    if (f.session_id) e.trace_id = *f.session_id;
    e.provider = model;
    e.input_tokens = input;
    e.output_tokens = output;
    e.prompt_version = "chat-context-v1";
    e.stop_reason = stop_reason;
    e.guardrail_status = "passed";
    e.latency_ms = latency;
    // Prices are per million tokens: 2000 in at 3 and 500 out at 15 cost (6000 + 7500) / 1000000 =
    // 0.0135.
    if (auto price = ai::model_price_per_mtok(model)) {
        e.cost_usd = (static_cast<double>(input) * price->input +
                      static_cast<double>(output) * price->output) /
                     1000000.0;
    }
    if (!f.answered) e.status = "failed";
    return e;
}

}  // namespace tarnvik::ui::chat
