/*
 * Checks telemetry events before they are stored in telemetry_events, and reads the table back as
 * a savings total, sums for each model and a list of the newest rows. An insert passes through
 * validate first, so a rejected event never reaches SQL and comes back as an Invalid error with a
 * display text. The reads prepare a statement and then map its columns by position. The select
 * lists and the column numbers in the readers therefore have to change together, as do the
 * insert's placeholders and its arguments.
 */
#include "db/telemetry_rows.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/json.hpp"
#include "db/raw_connection.hpp"

namespace tarnvik::db {
namespace {

using telemetry::event::TelemetryEvent;

// There are 22 columns but 21 parameters, because created_at comes from the database clock and
// takes no placeholder: ?5 is the payload and ?6 is already trace_id. strftime yields text, so the
// CAST is what makes the stored time an integer.
constexpr const char* kInsertTelemetry = R"sql(
INSERT INTO telemetry_events (
    id, event_type, model, tokens_used, payload, created_at, trace_id, span_id, parent_span_id,
    parent_task_id, operation, provider, prompt_version, tool_version, latency_ms, input_tokens,
    output_tokens, cost_usd, retry_count, stop_reason, guardrail_status, status)
VALUES (?1, ?2, ?3, ?4, ?5, CAST(strftime('%s', 'now') AS INTEGER), ?6, ?7, ?8, ?9, ?10, ?11, ?12,
        ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)
)sql";

// SUM over no rows is NULL, which COALESCE turns into 0.
constexpr const char* kSavingsTotal =
    "SELECT COALESCE(SUM(tokens_used), 0) FROM telemetry_events\n"
    "             WHERE event_type = 'savings'";

// One grouped pass over the cost rows. `pair` holds "[in,out]" for a payload that is a JSON
// object with integer "in" and "out" of 64 bits (a true, a fraction or a number too large
// for 64 bits is not one), else NULL; it is worked out once per row, before the grouping
// sorts, so the sort carries a short text rather than the payload. Malformed JSON never
// reaches the other json functions, which would fail the whole query. The newest row of
// each model comes as bare columns beside MAX.
constexpr std::string_view kCostGroupsSql = R"sql(
SELECT m, COUNT(*), SUM(t), TOTAL(pair ->> '$[0]'), TOTAL(pair ->> '$[1]'),
       TOTAL(CASE WHEN pair IS NULL THEN t ELSE 0 END), MAX(at), r
FROM (
  SELECT COALESCE(model, '—') AS m, COALESCE(tokens_used, 0) AS t, created_at AS at,
         rowid AS r,
         CASE WHEN json_valid(payload) THEN
           CASE WHEN json_type(payload, '$.in') = 'integer'
                     AND json_type(payload, '$.out') = 'integer'
                     AND typeof(json_extract(payload, '$.in')) = 'integer'
                     AND typeof(json_extract(payload, '$.out')) = 'integer'
                THEN json_extract(payload, '$.in', '$.out') END
         END AS pair
  FROM telemetry_events WHERE event_type = 'cost'
)
GROUP BY m
)sql";

// created_at counts whole seconds, so rowid settles the order of rows written within the same
// second. latency_ms is the one nullable column left without COALESCE, which lets the reader tell
// an unmeasured latency from 0.
constexpr std::string_view kLedgerSql =
    "SELECT event_type, COALESCE(model, '—'), COALESCE(tokens_used, 0), created_at, "
    "COALESCE(payload, ''), COALESCE(trace_id, ''), COALESCE(operation, ''), "
    "COALESCE(status, ''), COALESCE(guardrail_status, ''), latency_ms "
    "FROM telemetry_events ORDER BY created_at DESC, rowid DESC LIMIT ?1";

// The limit is inclusive and counts bytes: a payload of 65536 bytes passes the size test, one of
// 65537 does not.
constexpr size_t kMaxPayloadBytes = 65536;
constexpr uint32_t kMaxRetryCount = 1000;
constexpr const char* kMetricText = "Métrica de telemetria não pode ser negativa ou não finita.";
constexpr const char* kTraceStatusText = "Status de trace inválido.";
constexpr const char* kGuardrailText = "Status de guardrail inválido.";
constexpr const char* kPayloadText = "Payload de telemetria deve ser JSON válido e limitado.";

// Valid UTF-8 without control characters (below U+0020, or U+007F to U+009F).
bool clean_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        // The high bits of the lead byte give the sequence length, and its low bits start the code
        // point. For C3 A9 the lead leaves 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
            return false;
        }
        // Must come before the loop below, which reads s[i + k] without a bounds check of its own.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A code point has to use its shortest form. C0 AF decodes to 0x2F, which fits in one
        // byte, so the two-byte form is refused.
        const bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        // Four bytes can encode past the end of Unicode (F4 90 80 80 gives 0x110000), and three
        // bytes can encode UTF-16 surrogates; neither is valid UTF-8.
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Tab and line breaks are below 0x20 and so are refused too. The upper range is tested on
        // the decoded value, since U+0085 arrives as the two bytes C2 85.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        i += len;
    }
    return true;
}

// Emptiness needs its own test because clean_text accepts an empty string. The limit is in bytes,
// not characters: 128 leaves room for 64 two-byte letters.
bool text_ok(std::string_view s, size_t max_bytes) {
    return !s.empty() && s.size() <= max_bytes && clean_text(s);
}

std::string field_error(std::string_view column) {
    return fmt::format("Campo de telemetria inválido: {}", column);
}

// Returns the text of the first failed check, or nullopt when the event may be stored. The order
// is required texts, optional texts, metrics, status, guardrail status, payload; moving a check
// changes which message an event with several faults gets.
std::optional<std::string> validate(const TelemetryEvent& e) {
    // The entries refer to the event's own strings instead of copying them, so the tables must not
    // outlive `e`.
    struct Required {
        const char* column;
        const std::string& value;
        size_t max;
    };
    const Required required[] = {
        {"id", e.id, 128},
        {"event_type", e.event_type, 64},
        {"model", e.model, 256},
        {"trace_id", e.trace_id, 128},
        {"span_id", e.span_id, 128},
        {"operation", e.operation, 128},
        {"tool_version", e.tool_version, 128},
    };
    for (const auto& r : required) {
        if (!text_ok(r.value, r.max)) return field_error(r.column);
    }
    struct Optional {
        const char* column;
        const std::optional<std::string>& value;
        size_t max;
    };
    const Optional optional[] = {
        {"parent_span_id", e.parent_span_id, 128},
        {"parent_task_id", e.parent_task_id, 128},
        {"provider", e.provider, 256},
        {"prompt_version", e.prompt_version, 128},
        {"stop_reason", e.stop_reason, 128},
    };
    // An absent optional field passes, but one that is present and empty fails through text_ok.
    for (const auto& o : optional) {
        if (o.value && !text_ok(*o.value, o.max)) return field_error(o.column);
    }
    // An absent metric counts as not negative, and 0 passes.
    auto negative = [](const std::optional<int64_t>& v) { return v && *v < 0; };
    // -0.0 is not below zero and passes.
    const bool bad_cost = e.cost_usd && (!std::isfinite(*e.cost_usd) || *e.cost_usd < 0.0);
    // A NaN cost is false in every ordered comparison, so it is the isfinite test in bad_cost that
    // catches it. A retry_count of 1000 still passes, 1001 does not.
    if (e.tokens_used < 0 || negative(e.input_tokens) || negative(e.output_tokens) ||
        negative(e.latency_ms) || bad_cost || e.retry_count > kMaxRetryCount) {
        return std::string(kMetricText);
    }
    // The comparison is exact, so another letter case or a trailing space is refused.
    if (e.status != "completed" && e.status != "failed" && e.status != "cancelled" &&
        e.status != "unresolved") {
        return std::string(kTraceStatusText);
    }
    if (e.guardrail_status != "passed" && e.guardrail_status != "blocked" &&
        e.guardrail_status != "not_evaluated") {
        return std::string(kGuardrailText);
    }
    // The size is tested first, so an oversized payload is never parsed.
    if (e.payload.size() > kMaxPayloadBytes || !parse_json(e.payload)) {
        return std::string(kPayloadText);
    }
    return std::nullopt;
}

}  // namespace

DbStatus insert_telemetry_event(DbConn& conn, const TelemetryEvent& e) {
    if (auto problem = validate(e)) return Err(DbError::invalid(std::move(*problem)));
    // The arguments fill ?1 to ?21 in order. Swapping two of similar type, such as trace_id and
    // span_id, would still compile and would store them in the wrong columns.
    auto r = raw_connection(conn).execute(
        kInsertTelemetry, e.id, e.event_type, e.model, e.tokens_used, e.payload, e.trace_id,
        e.span_id, e.parent_span_id, e.parent_task_id, e.operation, e.provider, e.prompt_version,
        e.tool_version, e.latency_ms, e.input_tokens, e.output_tokens, e.cost_usd, e.retry_count,
        e.stop_reason, e.guardrail_status, e.status);
    if (!r) return Err(DbError(r.error()));
    return {};
}

DbResult<int64_t> savings_tokens_total(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kSavingsTotal);
    if (!st) return Err(DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    // An aggregate without GROUP BY yields one row even on an empty table, so a missing row is
    // reported as an error and not as a total of 0.
    if (!*row) return Err(DbError::no_rows());
    return st->column_int64(0);
}

// Suppose a model has two cost rows: 30 tokens with {"in":10,"out":20}, and 5 tokens with
// malformed JSON. The first gets the pair "[10,20]", the second NULL. The group then reads events
// 2, tokens 35, in 10, out 20 and split_tokens 5.
DbResult<std::vector<CostUsageGroup>> cost_usage_groups(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kCostGroupsSql);
    if (!st) return Err(DbError(st.error()));
    auto groups = sqlite::read_rows(*st, [](const sqlite::Statement& r) {
        CostUsageGroup g;
        g.model = r.column_text(0);
        g.events = r.column_int64(1);
        g.tokens = r.column_int64(2);
        // TOTAL returns a floating-point value, hence the doubles here and in the next two fields.
        // The tokens above come from SUM, which fails the query when an integer sum overflows.
        g.in = r.column_double(3);
        g.out = r.column_double(4);
        g.split_tokens = r.column_double(5);
        g.newest_at = r.column_int64(6);
        g.newest_row = r.column_int64(7);
        return g;
    });
    if (!groups) return Err(DbError(groups.error()));
    return std::move(*groups);
}

DbResult<std::vector<TelemetryLedgerRow>> recent_telemetry_rows(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kLedgerSql);
    if (!st) return Err(DbError(st.error()));
    // The limit is bound as ?1, so kLedgerRowsLimit alone sets the length of the list.
    if (auto b = st->bind_all(kLedgerRowsLimit); !b) return Err(DbError(b.error()));
    std::vector<TelemetryLedgerRow> rows;
    // A failed step keeps the rows read before it.
    (void)sqlite::for_each_row(*st, [&](const sqlite::Statement& r) {
        TelemetryLedgerRow row;
        row.event_type = r.column_text(0);
        row.model = r.column_text(1);
        row.tokens_used = r.column_int64(2);
        row.created_at = r.column_int64(3);
        row.payload = r.column_text(4);
        row.trace_id = r.column_text(5);
        row.operation = r.column_text(6);
        row.status = r.column_text(7);
        row.guardrail_status = r.column_text(8);
        row.latency_ms = r.column_optional_int64(9);
        rows.push_back(std::move(row));
    });
    return rows;
}

}  // namespace tarnvik::db
