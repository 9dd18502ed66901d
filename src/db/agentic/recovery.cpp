/*
 * Finds each task still in a non-terminal status and gives it an interrupted outcome, two events
 * and a closed state row. The ids are read first; then close_task handles them one by one under a
 * savepoint, taking usage and start time from the full snapshot or, when the contract is refused,
 * from read_state. An error from close_task undoes that task alone, while an error from the
 * savepoint calls ends the whole run. One clock reading serves the outcomes, events and state
 * rows.
 */
#include "db/agentic/recovery.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/agentic/tx.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db::agentic {
namespace {
// These three words are the names before "succeeded" in the status table, the ones is_terminal
// calls not ended. A new open status must be added here too, or its tasks would never be picked
// up.
constexpr const char* kSelectOpen =
    "SELECT task_id FROM agentic_task_state WHERE status IN ('queued', 'running', "
    "'waiting_approval')";
// read_state reads by position: column 0 is the status, 1 to 7 the counters, 8 the start time.
// Reordering the list means changing the indexes there.
constexpr const char* kReadState =
    "SELECT status, model_calls, input_tokens, output_tokens, steps, peak_parallelism, depth, "
    "cost_microusd, started_at FROM agentic_task_state WHERE task_id = ?1";
// Schema version, status and stop reason are literals that repeat what close_task puts in the
// outcome object, so the columns and outcome_json agree only while both are changed together.
constexpr const char* kInsertOutcome =
    "INSERT INTO agentic_outcomes (outcome_id, task_id, schema_version, status, stop_reason, "
    "outcome_json, created_at) VALUES (?1, ?2, 1, 'interrupted', 'process_restarted', ?3, ?4)";
// The WHERE has no status test; it relies on running in the same transaction as the select that
// found the task open.
constexpr const char* kCloseState =
    "UPDATE agentic_task_state SET status = 'interrupted', finished_at = ?2, heartbeat_at = ?2 "
    "WHERE task_id = ?1";
// Each task closes under its own savepoint, so one that cannot be closed keeps nothing.
constexpr std::string_view kTaskSavepoint = "agentic_recover_task";

// The longest duration a contract may allow, for a task whose contract cannot be read.
constexpr uint64_t kMaxDurationMs = 172800000;

struct OpenTask {
    TaskStatus status = TaskStatus::Queued;
    TaskUsage usage;
    // Empty when the column is NULL; elapsed_ms then gives 0.
    std::optional<int64_t> started_at;
};

// The state row alone, for a task whose contract no longer reads.
AgenticResult<OpenTask> read_state(sqlite::Connection& conn, const std::string& task_id) {
    auto st = conn.prepare(kReadState);
    TARNVIK_LEDGER_TRY(st);
    TARNVIK_LEDGER_TRY(st->bind_all(task_id));
    auto row = st->step();
    TARNVIK_LEDGER_TRY(row);
    if (!*row) return Err(AgenticError::task_not_found(task_id));
    auto status_text = detail::text_column(*st, 0);
    TARNVIK_LEDGER_TRY(status_text);
    // A status text outside the name table is an error, so close_task fails and the task stays
    // open.
    auto status = parse_task_status(*status_text);
    if (!status) return Err(AgenticError::invalid_transition(*status_text, "unknown"));
    // c[i] holds column i + 1. A NULL or non-integer counter ends the read with an error instead
    // of counting as zero.
    int64_t c[7] = {};
    for (int i = 0; i < 7; ++i) {
        auto v = detail::int_column(*st, 1 + i);
        TARNVIK_LEDGER_TRY(v);
        c[i] = *v;
    }
    auto started = detail::optional_int_column(*st, 8);
    TARNVIK_LEDGER_TRY(started);
    OpenTask t;
    t.status = *status;
    // Clamping comes before the narrowing cast so that large values saturate rather than wrap: a
    // stored peak_parallelism of 300 becomes 255, not 44, and -5 becomes 0.
    t.usage.model_calls = static_cast<uint32_t>(detail::clamp_counter(c[0], UINT32_MAX));
    t.usage.input_tokens = detail::clamp_counter(c[1], UINT64_MAX);
    t.usage.output_tokens = detail::clamp_counter(c[2], UINT64_MAX);
    t.usage.steps = static_cast<uint32_t>(detail::clamp_counter(c[3], UINT32_MAX));
    t.usage.peak_parallelism = static_cast<uint8_t>(detail::clamp_counter(c[4], UINT8_MAX));
    t.usage.depth = static_cast<uint8_t>(detail::clamp_counter(c[5], UINT8_MAX));
    t.usage.cost_microusd = detail::clamp_counter(c[6], UINT64_MAX);
    t.started_at = *started;
    return t;
}

// Takes seconds and gives milliseconds: start 1000 and now 1090 give 90000, or 60000 under a cap
// of 60000. A missing start, or a clock that went backwards, gives 0, which also keeps the
// unsigned cast from wrapping.
uint64_t elapsed_ms(const std::optional<int64_t>& started_at, int64_t now, uint64_t cap) {
    if (!started_at || now <= *started_at) return 0;
    const auto ms = static_cast<uint64_t>(now - *started_at) * 1000;
    return std::min(ms, cap);
}

// Closes one task; `contract_error` is set when its stored contract was refused.
AgenticStatus close_task(sqlite::Connection& conn, const std::string& task_id, int64_t now,
                         std::optional<std::string>& contract_error) {
    TaskOutcome o;
    o.schema_version = 1;
    o.outcome_id = new_prefixed_id("outcome");
    o.task_id = task_id;
    o.status = TaskStatus::Interrupted;
    o.stop_reason = kInterruptedStopReason;
    o.created_at = now;
    // Placeholder only: both branches that reach the events below overwrite it.
    TaskStatus previous = TaskStatus::Queued;

    auto snap = load_task_snapshot(conn, task_id);
    if (snap) {
        previous = snap->status;
        o.usage = snap->usage;
        o.duration_ms =
            elapsed_ms(snap->started_at, now, snap->contract.constraints.max_duration_ms);
        o.error = kInterruptedError;
        // Only this branch can validate, since the other has no usable contract to check against.
        // A refusal returns before anything is written.
        if (auto e = validate_outcome(o, snap->contract)) return Err(AgenticError(*e));
    } else if (snap.error().kind() == AgenticError::Kind::Contract ||
               snap.error().kind() == AgenticError::Kind::Serialization) {
        // A contract that no longer checks out must not keep the task open forever (nor stop
        // every later start-up): it is closed from its state row, its error kept as detail.
        auto state = read_state(conn, task_id);
        if (!state) return Err(std::move(state).error());
        previous = state->status;
        o.usage = state->usage;
        // Without a contract limit the fixed cap applies: 172800000 ms is 48 hours.
        o.duration_ms = elapsed_ms(state->started_at, now, kMaxDurationMs);
        const std::string detail = snap.error().display();
        // The stored error is cut to the outcome's byte limit, while contract_error keeps the full
        // text for the caller's log line.
        o.error = std::string(text::cut_to_bytes(detail, kMaxOutcomeErrorBytes));
        contract_error = detail;
    } else {
        // Other kinds of failure say nothing about the contract, so the task is not closed on
        // their account.
        return Err(std::move(snap).error());
    }

    // From here on a failure leaves earlier writes behind in this function; the caller's savepoint
    // rollback removes them.
    TARNVIK_LEDGER_TRY(
        conn.execute(kInsertOutcome, o.outcome_id, task_id, outcome_to_json_string(o), now));
    nlohmann::json recovery = nlohmann::json::object();
    recovery["previous_status"] = std::string(name_of(previous));
    auto e1 = append_event(conn, task_id, OrchestrationEventKind::RecoveryInterrupted, "runtime",
                           std::move(recovery), now);
    if (!e1) return Err(std::move(e1).error());
    nlohmann::json recorded = nlohmann::json::object();
    recorded["outcome_id"] = o.outcome_id;
    recorded["status"] = "interrupted";
    recorded["stop_reason"] = kInterruptedStopReason;
    // Nothing above adds evidence or artifacts to the outcome, hence the fixed zeros.
    recorded["evidence_count"] = 0;
    recorded["artifact_count"] = 0;
    auto e2 = append_event(conn, task_id, OrchestrationEventKind::OutcomeRecorded, "runtime",
                           std::move(recorded), now);
    if (!e2) return Err(std::move(e2).error());
    TARNVIK_LEDGER_TRY(conn.execute(kCloseState, task_id, now));
    return {};
}
}  // namespace

AgenticResult<uint64_t> recover_interrupted_tasks(sqlite::Connection& conn, const Clock& clock) {
    return sqlite::in_transaction(conn, [&]() -> AgenticResult<uint64_t> {
        std::vector<std::string> ids;
        {
            // The inner scope destroys the select before the loop starts, so no read cursor is
            // open on agentic_task_state while close_task updates it.
            auto st = conn.prepare(kSelectOpen);
            TARNVIK_LEDGER_TRY(st);
            TARNVIK_LEDGER_TRY(sqlite::for_each_row(
                *st, [&](const sqlite::Statement& r) { ids.push_back(r.column_text(0)); }));
        }
        const int64_t now = clock();
        uint64_t closed = 0;
        for (const auto& id : ids) {
            // Already inside in_transaction, so this nests. The name can be reused because each
            // savepoint is committed or rolled back before the next begins.
            auto savepoint = sqlite::Transaction::begin_or_nest(conn, kTaskSavepoint);
            TARNVIK_LEDGER_TRY(savepoint);
            std::optional<std::string> contract_error;
            auto st = close_task(conn, id, now, contract_error);
            if (st) {
                TARNVIK_LEDGER_TRY(savepoint->commit());
                ++closed;
                if (contract_error) {
                    log::error(
                        log::targets::kDb, "agentic task recovered with an invalid stored contract",
                        {log::text("task_id", id), log::text("ledger_error", *contract_error)});
                }
                continue;
            }
            // Drops any outcome row or event written before the failure, then the loop goes on. If
            // the rollback itself fails, the whole run fails.
            TARNVIK_LEDGER_TRY(savepoint->rollback());
            log::error(log::targets::kDb,
                       "agentic task could not be recovered; left open for the next start",
                       {log::text("task_id", id), log::text("ledger_error", st.error().display())});
        }
        return closed;
    });
}

}  // namespace tarnvik::db::agentic

namespace tarnvik::db {

Result<uint64_t, Error> recover_interrupted_tasks(sqlite::Connection& conn) {
    // Uses the default system clock. Only the error's display text survives the conversion; its
    // kind is lost.
    auto r = agentic::recover_interrupted_tasks(conn);
    if (!r) return Err(Error(r.error().display()));
    return *r;
}

}  // namespace tarnvik::db
