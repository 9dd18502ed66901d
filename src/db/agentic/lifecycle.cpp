/*
 * Records the life of a task in SQLite, from creation through start to a final outcome. Creation
 * stores a contract row, a state row and the first two events; starting and finishing read the
 * stored status, check the move, append an event and update the state row. Finishing goes through
 * the snapshot loader, so new usage and the outcome are judged against the stored counters and
 * contract. Creating, starting and finishing each group their work in one transaction, while the
 * in-tx form of finishing relies on the caller's.
 */
#include "db/agentic/lifecycle.hpp"

#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/tx.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic {
namespace {
// The parent row already carries its root and depth, so a new child needs this one lookup and no
// walk up the lineage.
constexpr const char* kReadParent =
    "SELECT root_task_id, lineage_depth FROM agentic_task_contracts WHERE task_id = ?1";
constexpr const char* kReadContractJson =
    "SELECT contract_json FROM agentic_task_contracts WHERE task_id = ?1";
constexpr const char* kInsertContract =
    "INSERT INTO agentic_task_contracts (task_id, schema_version, parent_task_id, root_task_id, "
    "lineage_depth, goal, task_class, risk_level, contract_json, request_hash, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// A new task is queued with zero counters, no start or finish time, event sequence 0 and no last
// event hash. The creation time (?2) doubles as the first heartbeat.
constexpr const char* kInsertState =
    "INSERT INTO agentic_task_state (task_id, status, started_at, finished_at, "
    "next_event_sequence, "
    "last_event_hash, model_calls, input_tokens, output_tokens, steps, peak_parallelism, depth, "
    "cost_microusd, heartbeat_at) VALUES (?1, 'queued', NULL, NULL, 0, NULL, 0, 0, 0, 0, 0, 0, 0, "
    "?2)";
constexpr const char* kReadStatus = "SELECT status FROM agentic_task_state WHERE task_id = ?1";
// COALESCE keeps the first start time when a waiting task resumes: started at 100 and resumed at
// 250, it keeps started_at 100 and gets heartbeat_at 250.
constexpr const char* kStart =
    "UPDATE agentic_task_state SET status = 'running', started_at = COALESCE(started_at, ?2), "
    "heartbeat_at = ?2 WHERE task_id = ?1";
// load_task_snapshot reads these columns by position, so a change in their order must be made
// there too. The inner join gives no row when either the contract or the state row is absent.
constexpr const char* kReadSnapshot =
    "SELECT c.contract_json, c.lineage_depth, s.status, s.model_calls, s.input_tokens, "
    "s.output_tokens, s.steps, s.peak_parallelism, s.depth, s.cost_microusd, s.started_at, "
    "s.finished_at, s.next_event_sequence, s.last_event_hash FROM agentic_task_contracts c "
    "JOIN agentic_task_state s ON s.task_id = c.task_id WHERE c.task_id = ?1";
// Writes absolute totals, not increments; usage_regressed is checked beforehand so that a stored
// total is not lowered.
constexpr const char* kUpdateCounters =
    "UPDATE agentic_task_state SET model_calls = ?2, input_tokens = ?3, output_tokens = ?4, "
    "steps = ?5, peak_parallelism = ?6, depth = ?7, cost_microusd = ?8, heartbeat_at = ?9 "
    "WHERE task_id = ?1";
constexpr const char* kInsertOutcome =
    "INSERT INTO agentic_outcomes (outcome_id, task_id, schema_version, status, stop_reason, "
    "outcome_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kFinishState =
    "UPDATE agentic_task_state SET status = ?2, finished_at = ?3, heartbeat_at = ?3 WHERE task_id "
    "= ?1";

using K = OrchestrationEventKind;

// Compares field by field, with the steps left to plan_steps_equal. A field added to TaskPlan has
// to be added here, or create_task will accept plans that differ in it.
bool plans_equal(const TaskPlan& a, const TaskPlan& b) {
    return a.schema_version == b.schema_version && a.task_id == b.task_id &&
           plan_steps_equal(a.steps, b.steps) && a.stop_on_failure == b.stop_on_failure &&
           a.max_steps == b.max_steps && a.max_depth == b.max_depth &&
           a.max_parallelism == b.max_parallelism;
}

// One lower counter is enough, whatever the others do: stored 10 calls and 500 input tokens
// against 12 calls and 499 input tokens is a regression. Equal values pass.
bool usage_regressed(const TaskUsage& now, const TaskUsage& stored) {
    return now.model_calls < stored.model_calls || now.input_tokens < stored.input_tokens ||
           now.output_tokens < stored.output_tokens || now.steps < stored.steps ||
           now.peak_parallelism < stored.peak_parallelism || now.depth < stored.depth ||
           now.cost_microusd < stored.cost_microusd;
}
}  // namespace

// The table of permitted status moves. A status may not move to itself, a queued task cannot
// succeed or fail without running first, and a waiting one must return to Running before it can do
// either. start_task tests its two source statuses itself, so a change to what may enter Running
// belongs in both places.
bool transition_allowed(TaskStatus from, TaskStatus to) {
    using S = TaskStatus;
    switch (from) {
        case S::Queued:
            return to == S::Running || to == S::Cancelled || to == S::Interrupted;
        case S::Running:
            return to == S::WaitingApproval || to == S::Succeeded || to == S::Failed ||
                   to == S::Cancelled || to == S::TimedOut || to == S::Unresolved ||
                   to == S::Interrupted;
        case S::WaitingApproval:
            return to == S::Running || to == S::Cancelled || to == S::TimedOut ||
                   to == S::Interrupted;
        // Statuses without a case have no way out, which makes a finished task final. A newly
        // added status also lands here until it gets its own case.
        default:
            return false;
    }
}

// Returns the stored text undecoded. An unknown task gives the database's no-rows error here, not
// task_not_found as in the snapshot loader.
AgenticResult<std::string> load_task_contract_json(sqlite::Connection& conn,
                                                   std::string_view task_id) {
    auto st = conn.prepare(kReadContractJson);
    TARNVIK_LEDGER_TRY(st);
    TARNVIK_LEDGER_TRY(st->bind_all(task_id));
    auto row = st->step();
    TARNVIK_LEDGER_TRY(row);
    if (!*row) return Err(AgenticError(sqlite::no_rows_error()));
    auto text = detail::text_column(*st, 0);
    TARNVIK_LEDGER_TRY(text);
    return std::move(*text);
}

AgenticStatus create_task(sqlite::Connection& conn, const TaskContract& contract,
                          const TaskPlan& plan) {
    if (auto e = validate_task_contract(contract)) return Err(AgenticError(*e));
    // The plan is derived again from the contract and the caller's must equal it, so a plan
    // altered on the way is refused before the transaction opens.
    auto derived = plan_with_capability_registry(contract);
    if (!derived) return Err(AgenticError(derived.error()));
    if (!plans_equal(plan, *derived)) {
        return Err(AgenticError(ContractError::invalid("plano não corresponde ao contrato")));
    }
    return sqlite::in_transaction(conn, [&]() -> AgenticStatus {
        // Without a parent the task is its own root at depth 0, and the depth limits below are not
        // consulted.
        std::string root = contract.task_id;
        int64_t depth = 0;
        if (contract.parent_task_id) {
            const std::string& parent = *contract.parent_task_id;
            {
                // The inner block ends this statement's lifetime before the root contract is read
                // and the inserts run.
                auto st = conn.prepare(kReadParent);
                TARNVIK_LEDGER_TRY(st);
                TARNVIK_LEDGER_TRY(st->bind_all(parent));
                auto row = st->step();
                TARNVIK_LEDGER_TRY(row);
                if (!*row) return Err(AgenticError::task_not_found(parent));
                auto r = detail::text_column(*st, 0);
                TARNVIK_LEDGER_TRY(r);
                auto d = detail::int_column(*st, 1);
                TARNVIK_LEDGER_TRY(d);
                root = std::move(*r);
                depth = *d + 1;
            }
            // Limits come from the root as well as from the new contract, so the root's contract
            // is loaded and validated again. For a direct child of the root, that is the parent's
            // own contract.
            auto root_json = load_task_contract_json(conn, root);
            if (!root_json) return Err(std::move(root_json).error());
            auto root_contract = deserialize_task_contract(*root_json);
            TARNVIK_LEDGER_TRY(root_contract);
            if (auto e = validate_task_contract(*root_contract)) return Err(AgenticError(*e));
            // The tightest of three limits wins: the task's own, the fixed 8 and the root's. With
            // a root max_depth of 3 and a parent at depth 3, the child would be at 4 and is
            // refused even if its own contract allows 5.
            if (depth > contract.constraints.max_depth || depth > 8 ||
                depth > root_contract->constraints.max_depth) {
                return Err(AgenticError(ContractError::budget_exceeded("depth")));
            }
        }
        const std::string json = serialize_task_contract(contract);
        TARNVIK_LEDGER_TRY(conn.execute(
            kInsertContract, contract.task_id, int64_t{contract.schema_version},
            contract.parent_task_id, root, depth, contract.goal, name_of(contract.task_class),
            name_of(contract.risk_level), json, contract.request_hash, contract.created_at));
        // This row holds the task's event sequence and last event hash, so it is in place before
        // the first event is appended.
        TARNVIK_LEDGER_TRY(conn.execute(kInsertState, contract.task_id, contract.created_at));
        nlohmann::json created = nlohmann::json::object();
        created["request_hash"] = contract.request_hash;
        created["task_class"] = std::string(name_of(contract.task_class));
        created["risk_level"] = std::string(name_of(contract.risk_level));
        // The key is present for root tasks too, as null. Both branches are spelled as json
        // because the conditional needs one common type.
        created["parent_task_id"] = contract.parent_task_id
                                        ? nlohmann::json(*contract.parent_task_id)
                                        : nlohmann::json(nullptr);
        created["lineage_depth"] = depth;
        auto e1 = append_event(conn, contract.task_id, K::TaskCreated, "runtime",
                               std::move(created), contract.created_at);
        if (!e1) return Err(std::move(e1).error());
        // The inserts above do not store the plan; it is kept as this event's payload, placed
        // after TaskCreated. Both events take the contract's creation time instead of reading a
        // clock.
        auto e2 = append_event(conn, contract.task_id, K::PlanCommitted, "conductor",
                               serialize_task_plan(plan), contract.created_at);
        if (!e2) return Err(std::move(e2).error());
        return {};
    });
}

// Serves both the first start of a queued task and the return of one waiting for approval.
AgenticStatus start_task(sqlite::Connection& conn, std::string_view task_id, const Clock& clock) {
    return sqlite::in_transaction(conn, [&]() -> AgenticStatus {
        std::string status_text;
        {
            auto st = conn.prepare(kReadStatus);
            TARNVIK_LEDGER_TRY(st);
            TARNVIK_LEDGER_TRY(st->bind_all(task_id));
            auto row = st->step();
            TARNVIK_LEDGER_TRY(row);
            if (!*row) return Err(AgenticError::task_not_found(task_id));
            auto t = detail::text_column(*st, 0);
            TARNVIK_LEDGER_TRY(t);
            status_text = std::move(*t);
        }
        auto status = parse_task_status(status_text);
        // A stored status that cannot be parsed is reported as a transition from that raw text to
        // "unknown".
        if (!status) return Err(AgenticError::invalid_transition(status_text, "unknown"));
        // A task already running is refused as well, so a repeated start adds no second event and
        // leaves the heartbeat alone.
        if (*status != TaskStatus::Queued && *status != TaskStatus::WaitingApproval) {
            return Err(AgenticError::invalid_transition(status_text, "running"));
        }
        // One clock reading serves the event and the state row, so their times agree.
        const int64_t now = clock();
        nlohmann::json payload = nlohmann::json::object();
        payload["from"] = status_text;
        payload["to"] = "running";
        // A resumed task gets the same reason, so the payload's "from" is what tells it from a
        // first start.
        payload["reason"] = "started";
        auto ev =
            append_event(conn, task_id, K::StateTransition, "runtime", std::move(payload), now);
        if (!ev) return Err(std::move(ev).error());
        TARNVIK_LEDGER_TRY(conn.execute(kStart, task_id, now));
        return {};
    });
}

// Contract and state come from a single query, so they belong to the same moment. The columns are
// copied out first and the contract is decoded afterwards; a contract error is therefore reported
// before an unparsable status.
AgenticResult<TaskSnapshot> load_task_snapshot(sqlite::Connection& conn, std::string_view task_id) {
    auto st = conn.prepare(kReadSnapshot);
    TARNVIK_LEDGER_TRY(st);
    TARNVIK_LEDGER_TRY(st->bind_all(task_id));
    auto row = st->step();
    TARNVIK_LEDGER_TRY(row);
    if (!*row) return Err(AgenticError::task_not_found(task_id));
    // A contract that is not stored as text cannot be read: it is malformed like any other
    // unreadable contract, not a database failure.
    if (st->column_type(0) != sqlite::ColumnType::Text) {
        return Err(
            AgenticError(JsonError{"invalid type: stored contract is not text, expected "
                                   "a JSON text at line 1 column 0"}));
    }
    auto json = detail::text_column(*st, 0);
    TARNVIK_LEDGER_TRY(json);
    auto lineage = detail::int_column(*st, 1);
    TARNVIK_LEDGER_TRY(lineage);
    auto status_text = detail::text_column(*st, 2);
    TARNVIK_LEDGER_TRY(status_text);
    int64_t counters[7] = {};
    // Columns 3 to 9 follow the counter order of kReadSnapshot: counters[0] is column 3,
    // model_calls, and counters[6] is column 9, cost_microusd.
    for (int i = 0; i < 7; ++i) {
        auto v = detail::int_column(*st, 3 + i);
        TARNVIK_LEDGER_TRY(v);
        counters[i] = *v;
    }
    auto started = detail::optional_int_column(*st, 10);
    TARNVIK_LEDGER_TRY(started);
    auto finished = detail::optional_int_column(*st, 11);
    TARNVIK_LEDGER_TRY(finished);
    auto next = detail::int_column(*st, 12);
    TARNVIK_LEDGER_TRY(next);
    auto last = detail::optional_text_column(*st, 13);
    TARNVIK_LEDGER_TRY(last);

    TaskSnapshot s;
    // The bound 8 is the same depth ceiling that create_task enforces.
    s.lineage_depth = static_cast<uint8_t>(detail::clamp_counter(*lineage, 8));
    // Each bound matches the width of its target field, because a bare cast would wrap: 300 cast
    // to uint8_t becomes 44.
    s.usage.model_calls = static_cast<uint32_t>(detail::clamp_counter(counters[0], UINT32_MAX));
    s.usage.input_tokens = detail::clamp_counter(counters[1], UINT64_MAX);
    s.usage.output_tokens = detail::clamp_counter(counters[2], UINT64_MAX);
    s.usage.steps = static_cast<uint32_t>(detail::clamp_counter(counters[3], UINT32_MAX));
    s.usage.peak_parallelism = static_cast<uint8_t>(detail::clamp_counter(counters[4], UINT8_MAX));
    s.usage.depth = static_cast<uint8_t>(detail::clamp_counter(counters[5], UINT8_MAX));
    s.usage.cost_microusd = detail::clamp_counter(counters[6], UINT64_MAX);
    s.started_at = *started;
    s.finished_at = *finished;
    s.next_event_sequence = detail::clamp_counter(*next, UINT64_MAX);
    s.last_event_hash = std::move(*last);

    auto contract = deserialize_task_contract(*json);
    TARNVIK_LEDGER_TRY(contract);
    // A stored contract is checked again on every load, so a task whose contract no longer
    // validates can be neither loaded nor finished.
    if (auto e = validate_task_contract(*contract)) return Err(AgenticError(*e));
    s.contract = std::move(*contract);
    auto status = parse_task_status(*status_text);
    if (!status) return Err(AgenticError::invalid_transition(*status_text, "unknown"));
    s.status = *status;
    return s;
}

// Opens no transaction of its own: the caller must hold one, since the counters, outcome, event
// and final status are separate writes that belong together.
AgenticResult<TaskOutcome> finish_task_in_tx(sqlite::Connection& conn, std::string_view task_id,
                                             TaskOutcomeDraft draft, const Clock& clock) {
    auto snap = load_task_snapshot(conn, task_id);
    if (!snap) return Err(std::move(snap).error());
    // Both tests are needed: Running to WaitingApproval is in the table but does not end a task,
    // while Queued to Succeeded names an end the table does not permit.
    if (!transition_allowed(snap->status, draft.status) || !is_terminal(draft.status)) {
        return Err(AgenticError::invalid_transition(name_of(snap->status), name_of(draft.status)));
    }
    // The draft carries totals for the whole task, not the usage since the last update.
    if (usage_regressed(draft.usage, snap->usage)) return Err(AgenticError::usage_regression());
    const int64_t now = clock();
    TaskOutcome o;
    o.schema_version = 1;
    o.outcome_id = new_prefixed_id("outcome");
    o.task_id = std::string(task_id);
    o.status = draft.status;
    // From here the draft is emptied by moves; later code reads the outcome instead.
    o.stop_reason = std::move(draft.stop_reason);
    o.usage = draft.usage;
    o.duration_ms = draft.duration_ms;
    o.evidence = std::move(draft.evidence);
    o.artifacts = std::move(draft.artifacts);
    o.error = std::move(draft.error);
    o.operator_verdict = std::move(draft.operator_verdict);
    o.created_at = now;
    // Validation against the stored contract comes before the first write, so a refused outcome
    // has changed no row.
    if (auto e = validate_outcome(o, snap->contract)) return Err(AgenticError(*e));
    const auto& u = o.usage;
    // The narrower counters widen to int64_t without loss. The 64-bit ones might not fit a signed
    // column, so they pass through stored_counter.
    TARNVIK_LEDGER_TRY(conn.execute(
        kUpdateCounters, task_id, int64_t{u.model_calls}, detail::stored_counter(u.input_tokens),
        detail::stored_counter(u.output_tokens), int64_t{u.steps}, int64_t{u.peak_parallelism},
        int64_t{u.depth}, detail::stored_counter(u.cost_microusd), now));
    const std::string json = outcome_to_json_string(o);
    TARNVIK_LEDGER_TRY(conn.execute(kInsertOutcome, o.outcome_id, o.task_id, int64_t{1},
                                    name_of(o.status), o.stop_reason, json, now));
    nlohmann::json payload = nlohmann::json::object();
    payload["outcome_id"] = o.outcome_id;
    payload["status"] = std::string(name_of(o.status));
    payload["stop_reason"] = o.stop_reason;
    // The event carries only the sizes of the evidence and artifact lists, not their contents.
    payload["evidence_count"] = o.evidence.size();
    payload["artifact_count"] = o.artifacts.size();
    auto ev = append_event(conn, task_id, K::OutcomeRecorded, "runtime", std::move(payload), now);
    if (!ev) return Err(std::move(ev).error());
    // Once this final status is stored, a second finish fails at the transition check, before it
    // writes anything.
    TARNVIK_LEDGER_TRY(conn.execute(kFinishState, task_id, name_of(o.status), now));
    return o;
}

// For callers with no transaction of their own; those combining the finish with other writes use
// finish_task_in_tx. The draft is moved inside the lambda, so the body can do its work only once.
AgenticResult<TaskOutcome> finish_task(sqlite::Connection& conn, std::string_view task_id,
                                       TaskOutcomeDraft draft, const Clock& clock) {
    return sqlite::in_transaction(conn, [&]() -> AgenticResult<TaskOutcome> {
        return finish_task_in_tx(conn, task_id, std::move(draft), clock);
    });
}

}  // namespace tarnvik::db::agentic
