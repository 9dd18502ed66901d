/*
 * Builds telemetry records in memory and writes nothing itself. A record starts with its
 * identifiers and defaults, then passes by value through whichever setters the caller needs, so a
 * caller who keeps the original sees no change in it.
 */
#include "telemetry/event/telemetry_event.hpp"

#include <utility>

#include "base/uuid.hpp"

namespace tarnvik::telemetry::event {

TelemetryEvent new_telemetry_event(std::string event_type, std::string model, int32_t tokens_used,
                                   std::string payload, std::string operation,
                                   std::optional<std::string> parent_task_id) {
    TelemetryEvent e;
    e.id = new_prefixed_id("tel");
    e.event_type = std::move(event_type);
    e.model = std::move(model);
    e.tokens_used = tokens_used;
    e.payload = std::move(payload);
    e.operation = std::move(operation);
    if (parent_task_id) {
        // Copied before the parent id is moved away below. Records made for parent "task-7"
        // therefore share the trace "task-7", while each still gets its own span.
        e.trace_id = *parent_task_id;
        e.parent_task_id = std::move(parent_task_id);
    } else {
        e.trace_id = new_prefixed_id("trace");
    }
    e.span_id = new_prefixed_id("span");
    e.tool_version = std::string(kTelemetryToolVersion);
    e.guardrail_status = "not_evaluated";
    e.status = "completed";
    e.retry_count = 0;
    return e;
}

TelemetryEvent telemetry_with_status(TelemetryEvent event, std::string_view status) {
    event.status.assign(status);
    return event;
}

TelemetryEvent telemetry_with_provider(TelemetryEvent event, std::string_view provider) {
    // An empty text makes the field present but empty; to leave it absent, don't call the setter.
    // The stop reason and prompt version behave the same way.
    event.provider = std::string(provider);
    return event;
}

TelemetryEvent telemetry_with_stop_reason(TelemetryEvent event, std::string_view stop_reason) {
    event.stop_reason = std::string(stop_reason);
    return event;
}

TelemetryEvent telemetry_with_prompt_version(TelemetryEvent event,
                                             std::string_view prompt_version) {
    event.prompt_version = std::string(prompt_version);
    return event;
}

TelemetryEvent telemetry_with_guardrail_status(TelemetryEvent event,
                                               std::string_view guardrail_status) {
    // Overwrites the default set at creation; this field and the status are plain strings and
    // cannot be absent.
    event.guardrail_status.assign(guardrail_status);
    return event;
}

}  // namespace tarnvik::telemetry::event
