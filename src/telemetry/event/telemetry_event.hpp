#pragma once
// One telemetry record: what a piece of generation work cost and how it ended. Built here
// with its identifiers and defaults and filled by chainable setters; every field is
// checked only when the record is written (db::insert_telemetry_event).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::telemetry::event {

inline constexpr std::string_view kTelemetryToolVersion = "tarnvik-ruvuze/1.0.8";

// Fields in the order of the telemetry_events columns (created_at comes from the database).
struct TelemetryEvent {
    std::string id;  // "tel-{uuid}"
    std::string event_type;
    std::string model;
    int32_t tokens_used = 0;
    std::string payload;   // JSON text
    std::string trace_id;  // the parent task id, or "trace-{uuid}"
    std::string span_id;   // "span-{uuid}"
    std::optional<std::string> parent_span_id;
    std::optional<std::string> parent_task_id;
    std::string operation;
    std::optional<std::string> provider;
    std::optional<std::string> prompt_version;
    std::string tool_version;
    std::optional<int64_t> latency_ms;
    std::optional<int64_t> input_tokens;
    std::optional<int64_t> output_tokens;
    std::optional<double> cost_usd;
    uint32_t retry_count = 0;
    std::optional<std::string> stop_reason;
    std::string guardrail_status;  // "passed", "blocked" or "not_evaluated"
    std::string status;            // "completed", "failed", "cancelled" or "unresolved"
};

// A new record: fresh "tel-", "span-" and (without a parent task) "trace-" identifiers; with
// a parent task id the trace is that id. Status "completed", guardrail "not_evaluated",
// tool version kTelemetryToolVersion, no retries, every other optional field absent.
// Texts are taken by value: callers may hand theirs over or lend a copy.
TelemetryEvent new_telemetry_event(std::string event_type, std::string model, int32_t tokens_used,
                                   std::string payload, std::string operation,
                                   std::optional<std::string> parent_task_id);

// Chainable setters: each returns the record with that one field replaced.
TelemetryEvent telemetry_with_status(TelemetryEvent event, std::string_view status);
TelemetryEvent telemetry_with_provider(TelemetryEvent event, std::string_view provider);
TelemetryEvent telemetry_with_stop_reason(TelemetryEvent event, std::string_view stop_reason);
TelemetryEvent telemetry_with_prompt_version(TelemetryEvent event, std::string_view prompt_version);
TelemetryEvent telemetry_with_guardrail_status(TelemetryEvent event,
                                               std::string_view guardrail_status);

}  // namespace tarnvik::telemetry::event
