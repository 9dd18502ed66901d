// Telemetry records: identifiers, defaults and the chainable setters.
#include <string>

#include <gtest/gtest.h>

#include "telemetry/event/telemetry_event.hpp"

using namespace tarnvik::telemetry::event;

namespace {
// True for the prefix, a hyphen and a version 4 UUID in lowercase hexadecimal: for tel that is 3 +
// 1 + 36 = 40 characters. The size is checked first, so the fixed indexes below stay inside the
// string.
bool is_prefixed_uuid(const std::string& id, const std::string& prefix) {
    if (id.rfind(prefix + "-", 0) != 0 || id.size() != prefix.size() + 1 + 36) return false;
    std::string u = id.substr(prefix.size() + 1);
    for (size_t i = 0; i < u.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Fails both for a missing hyphen and for one in a wrong place.
        if (hyphen != (u[i] == '-')) return false;
        if (!hyphen && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f')))
            return false;
    }
    // Position 14 holds the version digit and position 19 the variant, which is 8, 9, a or b.
    return u[14] == '4' && std::string("89ab").find(u[19]) != std::string::npos;
}
}  // namespace

TEST(TelemetryEvent, NewRecordsGetFreshIdentifiersAndDefaults) {
    auto a = new_telemetry_event("cost", "gpt-x", 12, "{}", "chat.completion", std::nullopt);
    // The arguments are the same as for the first record, so the differences checked below must
    // come from the generated identifiers.
    auto b = new_telemetry_event("cost", "gpt-x", 12, "{}", "chat.completion", std::nullopt);
    EXPECT_TRUE(is_prefixed_uuid(a.id, "tel")) << a.id;
    EXPECT_TRUE(is_prefixed_uuid(a.trace_id, "trace")) << a.trace_id;
    EXPECT_TRUE(is_prefixed_uuid(a.span_id, "span")) << a.span_id;
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.trace_id, b.trace_id);
    EXPECT_NE(a.span_id, b.span_id);

    EXPECT_EQ(a.event_type, "cost");
    EXPECT_EQ(a.model, "gpt-x");
    EXPECT_EQ(a.tokens_used, 12);
    EXPECT_EQ(a.payload, "{}");
    EXPECT_EQ(a.operation, "chat.completion");
    EXPECT_EQ(a.status, "completed");
    EXPECT_EQ(a.guardrail_status, "not_evaluated");
    EXPECT_EQ(a.tool_version, "tarnvik-ruvuze/1.0.8");
    EXPECT_EQ(a.retry_count, 0u);
    // One check for these optional fields together: a single one that holds a value, even 0, makes
    // it fail.
    EXPECT_FALSE(a.parent_span_id || a.parent_task_id || a.provider || a.prompt_version ||
                 a.latency_ms || a.input_tokens || a.output_tokens || a.cost_usd || a.stop_reason);
}

TEST(TelemetryEvent, ParentTaskIsTheTrace) {
    std::string model = "council";
    auto e = new_telemetry_event("cost", model, 0, "{}", "council.report", std::string("task-123"));
    // The given task id takes the place of the generated trace id, without the trace prefix.
    EXPECT_EQ(e.trace_id, "task-123");
    EXPECT_EQ(e.parent_task_id, "task-123");
    EXPECT_EQ(model, "council");  // a lent text stays the caller's
    EXPECT_TRUE(is_prefixed_uuid(e.span_id, "span"));
}

TEST(TelemetryEvent, SettersChainAndTheLastOneWins) {
    // Runs from the inside out: failed is set first and cancelled last, with the other setters
    // between them, so the later status has to win and leave their fields alone.
    auto e = telemetry_with_status(
        telemetry_with_guardrail_status(
            telemetry_with_prompt_version(
                telemetry_with_stop_reason(
                    telemetry_with_provider(
                        telemetry_with_status(
                            new_telemetry_event("savings", "m", 1, "1", "op", std::nullopt),
                            "failed"),
                        "anthropic"),
                    "length"),
                "v2"),
            "passed"),
        "cancelled");
    EXPECT_EQ(e.status, "cancelled");
    EXPECT_EQ(e.provider, "anthropic");
    EXPECT_EQ(e.stop_reason, "length");
    EXPECT_EQ(e.prompt_version, "v2");
    EXPECT_EQ(e.guardrail_status, "passed");
    // Nothing is checked here; an unknown status is refused only when written.
    EXPECT_EQ(telemetry_with_status(std::move(e), "Completed").status, "Completed");
}
