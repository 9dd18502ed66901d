#pragma once
// The one writer of telemetry_events, and the reads the screens make of it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "telemetry/event/telemetry_event.hpp"

namespace tarnvik::db {

// Checks every field against its limits (first failure wins, in a fixed order) and inserts
// the row with the database clock as created_at. Failures come back as one display text:
// "Campo de telemetria inválido: {column}", "Métrica de telemetria não pode ser negativa ou
// não finita.", "Status de trace inválido.", "Status de guardrail inválido.", "Payload de
// telemetria deve ser JSON válido e limitado." (those of kind Invalid), or the database's
// own error.
DbStatus insert_telemetry_event(DbConn& conn, const telemetry::event::TelemetryEvent& event);

// The tokens of every "savings" row summed (0 without any); a query that yields no row is
// an error.
DbResult<int64_t> savings_tokens_total(DbConn& conn);

// One model's sums over the "cost" rows (model NULL reads "—", tokens NULL as 0). `in` and
// `out` total the payloads that are a JSON object with integer "in" and "out" of 64 bits;
// `split_tokens` totals the tokens of the other rows. The newest row of the model is
// `newest_at` (created_at) with its rowid.
struct CostUsageGroup {
    std::string model;
    int64_t events = 0;
    int64_t tokens = 0;
    double in = 0;
    double out = 0;
    double split_tokens = 0;
    int64_t newest_at = 0;
    int64_t newest_row = 0;
};
// One group a model, in no set order; malformed payload JSON never fails the query.
DbResult<std::vector<CostUsageGroup>> cost_usage_groups(DbConn& conn);

// One telemetry row of the usage ledger (NULL texts read "", a NULL model "—").
struct TelemetryLedgerRow {
    std::string event_type;
    std::string model;
    int64_t tokens_used = 0;
    int64_t created_at = 0;
    std::string payload;
    std::string trace_id;
    std::string operation;
    std::string status;
    std::string guardrail_status;
    std::optional<int64_t> latency_ms;
};
inline constexpr int64_t kLedgerRowsLimit = 100;
// The newest 100 rows, newest first. A step that fails ends the list with the rows read
// before it; only a statement that cannot be prepared is an error.
DbResult<std::vector<TelemetryLedgerRow>> recent_telemetry_rows(DbConn& conn);

}  // namespace tarnvik::db
