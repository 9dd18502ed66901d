/*
 * Carries an approval through its three steps, each in one transaction that also appends an event
 * to the task's history. A request moves a running task to waiting; a decision either sets it
 * running again or finishes it as cancelled; a consumption records that the approved intent is
 * being used. The steps share no memory, only rows: the request stores the whole intent as JSON,
 * and later steps read it back and check it. Decisions and consumptions are separate rows, and
 * their absence is what keeps a request open for the next step.
 */
#include "db/agentic/approvals.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/agentic/tx.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic {
namespace {
constexpr const char* kInsertRequest =
    "INSERT INTO agentic_approval_requests (request_id, task_id, capability_id, operation, effect, "
    "arguments_hash, intent_json, reason, requested_at, expires_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The parameters are numbered, so the task id is bound first and the time second, although ?2
// comes earlier in the text.
constexpr const char* kWaitState =
    "UPDATE agentic_task_state SET status = 'waiting_approval', heartbeat_at = ?2 WHERE task_id = "
    "?1";
constexpr const char* kRunState =
    "UPDATE agentic_task_state SET status = 'running', heartbeat_at = ?2 WHERE task_id = ?1";
// Columns are read by position in decide_approval: 0, 1 and 4. An unknown request and one already
// decided both give no row, so the caller sees the same error for either.
constexpr const char* kReadUndecided =
    "SELECT r.task_id, r.intent_json, r.reason, r.requested_at, r.expires_at "
    "FROM agentic_approval_requests r WHERE r.request_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM agentic_approval_decisions d WHERE d.request_id = r.request_id)";
constexpr const char* kInsertDecision =
    "INSERT INTO agentic_approval_decisions (decision_id, request_id, decision, actor, reason, "
    "decided_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// A row comes back only for an approved request of this very task that has no consumption yet; a
// rejected, undecided, used or foreign request gives none.
constexpr const char* kReadConsumable =
    "SELECT r.intent_json, r.expires_at FROM agentic_approval_requests r "
    "JOIN agentic_approval_decisions d ON d.request_id = r.request_id "
    "WHERE r.request_id = ?1 AND r.task_id = ?2 AND d.decision = 'approved' AND NOT EXISTS "
    "(SELECT 1 FROM agentic_approval_consumptions c WHERE c.request_id = r.request_id)";
constexpr const char* kInsertConsumption =
    "INSERT INTO agentic_approval_consumptions (consumption_id, request_id, task_id, "
    "arguments_hash, "
    "consumed_at) VALUES (?1, ?2, ?3, ?4, ?5)";

using K = OrchestrationEventKind;

// The stored intent read back and checked.
AgenticResult<ActionIntent> stored_intent(const std::string& json) {
    // The JSON comes from the database, so it is parsed and its fields are checked again before
    // anything is decided on it.
    auto intent = deserialize_action_intent(json);
    TARNVIK_LEDGER_TRY(intent);
    if (auto e = validate_action_intent_fields(*intent)) return Err(AgenticError(*e));
    return std::move(*intent);
}
}  // namespace

AgenticResult<ApprovalRequest> request_approval(sqlite::Connection& conn, std::string_view task_id,
                                                const ActionIntent& intent, uint32_t ttl_seconds,
                                                const Clock& clock) {
    return sqlite::in_transaction(conn, [&]() -> AgenticResult<ApprovalRequest> {
        auto snap = load_task_snapshot(conn, task_id);
        if (!snap) return Err(std::move(snap).error());
        // A waiting task is refused as well, so it cannot open a second request before the first
        // is settled.
        if (snap->status != TaskStatus::Running) {
            return Err(AgenticError::invalid_transition(name_of(snap->status), "waiting_approval"));
        }
        // Only an intent that the policy neither allows nor denies goes on to a request: an
        // allowed one needs no decision, and a denied one cannot be put to an operator.
        auto decision = evaluate_intent_policy(snap->contract, intent);
        if (decision.kind == PolicyDecision::Kind::Allow)
            return Err(AgenticError::approval_not_required());
        if (decision.kind == PolicyDecision::Kind::Deny)
            return Err(AgenticError::policy_denied(decision.reason));
        ApprovalRequest req;
        req.requested_at = clock();
        req.request_id = new_prefixed_id("approval");
        req.task_id = std::string(task_id);
        req.intent = intent;
        // The lifetime is held between 30 seconds and one hour: with requested_at 1000, a ttl of 5
        // gives 1030 and a ttl of 7200 gives 4600.
        req.expires_at = req.requested_at + std::clamp<int64_t>(ttl_seconds, 30, 3600);
        req.reason = std::string(text::first_scalars(decision.reason, kApprovalReasonChars));
        // The full intent is kept because consume_approval later compares it with what is
        // executed; the single columns repeat only parts of it.
        const std::string intent_json = serialize_action_intent(intent);
        TARNVIK_LEDGER_TRY(conn.execute(kInsertRequest, req.request_id, req.task_id,
                                        intent.capability_id, intent.operation,
                                        name_of(intent.effect), intent.arguments_hash, intent_json,
                                        req.reason, req.requested_at, req.expires_at));
        nlohmann::json payload = nlohmann::json::object();
        payload["request_id"] = req.request_id;
        payload["capability_id"] = intent.capability_id;
        payload["operation"] = intent.operation;
        payload["effect"] = std::string(name_of(intent.effect));
        payload["arguments_hash"] = intent.arguments_hash;
        payload["reason"] = req.reason;
        payload["expires_at"] = req.expires_at;
        // The event takes the request's own time, as does the heartbeat below, so all three
        // records agree.
        auto ev = append_event(conn, task_id, K::ApprovalRequested, "policy", std::move(payload),
                               req.requested_at);
        if (!ev) return Err(std::move(ev).error());
        TARNVIK_LEDGER_TRY(conn.execute(kWaitState, task_id, req.requested_at));
        return req;
    });
}

AgenticStatus decide_approval(sqlite::Connection& conn, std::string_view request_id,
                              ApprovalDecision decision, std::string_view actor,
                              std::string_view reason, const Clock& clock) {
    return sqlite::in_transaction(conn, [&]() -> AgenticStatus {
        std::string task_id;
        std::string intent_json;
        int64_t expires_at = 0;
        {
            // The inner block ends the statement's life before the task is loaded and rows are
            // written, so the values needed later are moved out of it.
            auto st = conn.prepare(kReadUndecided);
            TARNVIK_LEDGER_TRY(st);
            TARNVIK_LEDGER_TRY(st->bind_all(request_id));
            auto row = st->step();
            TARNVIK_LEDGER_TRY(row);
            if (!*row) return Err(AgenticError::approval_unavailable(request_id));
            auto t = detail::text_column(*st, 0);
            TARNVIK_LEDGER_TRY(t);
            auto j = detail::text_column(*st, 1);
            TARNVIK_LEDGER_TRY(j);
            auto exp = detail::int_column(*st, 4);
            TARNVIK_LEDGER_TRY(exp);
            task_id = std::move(*t);
            intent_json = std::move(*j);
            expires_at = *exp;
        }
        auto intent = stored_intent(intent_json);
        if (!intent) return Err(std::move(intent).error());
        // Read once and used for the expiry test, the decision row, the event and the task's new
        // state.
        const int64_t now = clock();
        // The last second still counts: with expires_at 1030, a decision at 1030 is taken and one
        // at 1031 is refused.
        if (expires_at < now) return Err(AgenticError::approval_expired());
        auto snap = load_task_snapshot(conn, task_id);
        if (!snap) return Err(std::move(snap).error());
        // The request being undecided is not enough: the task itself must still be waiting, or the
        // decision would change the status of a task that has moved on.
        if (snap->status != TaskStatus::WaitingApproval) {
            return Err(AgenticError::invalid_transition(name_of(snap->status), "running"));
        }
        const std::string cut_reason(text::first_scalars(reason, kApprovalReasonChars));
        TARNVIK_LEDGER_TRY(conn.execute(
            kInsertDecision, new_prefixed_id("decision"), request_id, name_of(decision),
            text::first_scalars(actor, kApprovalActorChars), cut_reason, now));
        nlohmann::json payload = nlohmann::json::object();
        payload["request_id"] = std::string(request_id);
        payload["decision"] = std::string(name_of(decision));
        // Taken from the stored intent, which ties the decision in the history to the exact
        // arguments that were requested.
        payload["arguments_hash"] = intent->arguments_hash;
        payload["reason"] = cut_reason;
        auto ev = append_event(conn, task_id, K::ApprovalDecided, actor, std::move(payload), now);
        if (!ev) return Err(std::move(ev).error());
        // Approval puts the task back to running, the status consume_approval demands. Any other
        // decision goes on below and ends the task.
        if (decision == ApprovalDecision::Approved) {
            TARNVIK_LEDGER_TRY(conn.execute(kRunState, task_id, now));
            return {};
        }
        // The verdict is limited in bytes: cut whole characters, never inside one.
        TaskOutcomeDraft draft;
        draft.status = TaskStatus::Cancelled;
        draft.stop_reason = "approval_rejected";
        draft.usage = snap->usage;
        uint64_t elapsed = 0;
        // The difference is cast to unsigned only when positive, so a missing start or a clock set
        // back gives 0 instead of a huge number. A start at 100 and now at 160 give 60,000 ms, or
        // 30,000 if that is the contract's max_duration_ms.
        if (snap->started_at && now > *snap->started_at) {
            elapsed = static_cast<uint64_t>(now - *snap->started_at) * 1000;
        }
        draft.duration_ms = std::min(snap->contract.constraints.max_duration_ms, elapsed);
        // This starts from the full reason, not from cut_reason. A character takes at least one
        // byte, so the first cut drops nothing that the byte limit would have kept; the second cut
        // sets the final length.
        draft.operator_verdict = std::string(text::cut_to_bytes(
            text::first_scalars(reason, kMaxOperatorVerdictBytes), kMaxOperatorVerdictBytes));
        // The fixed clock gives the outcome the same time as the decision, and the call joins the
        // transaction already open here.
        auto finished = finish_task_in_tx(conn, task_id, std::move(draft), [now] { return now; });
        if (!finished) return Err(std::move(finished).error());
        return {};
    });
}

AgenticStatus consume_approval(sqlite::Connection& conn, std::string_view task_id,
                               std::string_view request_id, const ActionIntent& executed,
                               std::string_view actor, const Clock& clock) {
    // Checked before the transaction opens, so a malformed intent costs no database work.
    if (auto e = validate_action_intent_fields(executed)) return Err(AgenticError(*e));
    return sqlite::in_transaction(conn, [&]() -> AgenticStatus {
        auto snap = load_task_snapshot(conn, task_id);
        if (!snap) return Err(std::move(snap).error());
        if (snap->status != TaskStatus::Running) {
            return Err(AgenticError::invalid_transition(name_of(snap->status), "running"));
        }
        std::string intent_json;
        int64_t expires_at = 0;
        {
            auto st = conn.prepare(kReadConsumable);
            TARNVIK_LEDGER_TRY(st);
            TARNVIK_LEDGER_TRY(st->bind_all(request_id, task_id));
            auto row = st->step();
            TARNVIK_LEDGER_TRY(row);
            if (!*row) return Err(AgenticError::approval_unavailable(request_id));
            auto j = detail::text_column(*st, 0);
            TARNVIK_LEDGER_TRY(j);
            auto exp = detail::int_column(*st, 1);
            TARNVIK_LEDGER_TRY(exp);
            intent_json = std::move(*j);
            expires_at = *exp;
        }
        auto stored = stored_intent(intent_json);
        if (!stored) return Err(std::move(stored).error());
        // The approval covers one exact intent: the stored and executed ones are compared as whole
        // values, not just by arguments_hash.
        if (!(*stored == executed)) {
            return Err(AgenticError::policy_denied("approval não corresponde ao intent executado"));
        }
        // The expiry limits use as well as decision, so an approval given in time can still lapse
        // before the action runs.
        if (expires_at < clock()) return Err(AgenticError::approval_expired());
        // The policy is asked again with the contract as loaded now. Both Allow and Deny refuse
        // here, since an approval only has meaning where one is required.
        if (evaluate_intent_policy(snap->contract, executed).kind !=
            PolicyDecision::Kind::RequireApproval) {
            return Err(AgenticError::policy_denied("approval não é válido para a policy atual"));
        }
        const int64_t now = clock();
        // This row is what makes the approval single-use: kReadConsumable skips a request that has
        // one. The task's status stays running.
        TARNVIK_LEDGER_TRY(conn.execute(kInsertConsumption, new_prefixed_id("consumption"),
                                        request_id, task_id, executed.arguments_hash, now));
        nlohmann::json payload = nlohmann::json::object();
        payload["request_id"] = std::string(request_id);
        payload["capability_id"] = executed.capability_id;
        payload["arguments_hash"] = executed.arguments_hash;
        auto ev = append_event(conn, task_id, K::ApprovalConsumed, actor, std::move(payload), now);
        if (!ev) return Err(std::move(ev).error());
        return {};
    });
}

}  // namespace tarnvik::db::agentic
