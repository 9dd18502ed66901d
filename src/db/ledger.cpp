/*
 * Gives holders of a pooled connection the task ledger's operations: a function here unwraps its
 * DbConn with raw_connection and returns whatever its namesake on the raw handle returns. No state
 * is kept and no error is translated on the way, so the rules of each operation, transactions
 * included, are those of the inner function.
 */
#include "db/ledger.hpp"

#include <utility>

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic {

// The inner call is no recursion: raw_connection yields another type than DbConn, so overload
// resolution picks the form that takes the raw handle.
AgenticResult<TaskSnapshot> load_task_snapshot(DbConn& conn, std::string_view task_id) {
    return load_task_snapshot(raw_connection(conn), task_id);
}

AgenticStatus create_task(DbConn& conn, const TaskContract& contract, const TaskPlan& plan) {
    return create_task(raw_connection(conn), contract, plan);
}

AgenticStatus start_task(DbConn& conn, std::string_view task_id, const Clock& clock) {
    return start_task(raw_connection(conn), task_id, clock);
}

AgenticResult<PolicyDecision> record_capability_request(DbConn& conn, std::string_view task_id,
                                                        const ActionIntent& intent,
                                                        const Clock& clock) {
    return record_capability_request(raw_connection(conn), task_id, intent, clock);
}

AgenticResult<TaskOutcome> finish_task(DbConn& conn, std::string_view task_id,
                                       TaskOutcomeDraft draft, const Clock& clock) {
    // The draft is this function's own copy, so moving it on saves a second copy; it must not be
    // read afterwards.
    return finish_task(raw_connection(conn), task_id, std::move(draft), clock);
}

AgenticResult<TaskOutcome> finish_task_in_tx(DbConn& conn, std::string_view task_id,
                                             TaskOutcomeDraft draft, const Clock& clock) {
    // The suffix matters here: finish_task accepts the same arguments, so dropping it would still
    // compile and run the other operation.
    return finish_task_in_tx(raw_connection(conn), task_id, std::move(draft), clock);
}

AgenticResult<ApprovalRequest> request_approval(DbConn& conn, std::string_view task_id,
                                                const ActionIntent& intent, uint32_t ttl_seconds,
                                                const Clock& clock) {
    // The lifetime is passed on as given, zero included; no limit is applied at this level.
    return request_approval(raw_connection(conn), task_id, intent, ttl_seconds, clock);
}

AgenticStatus decide_approval(DbConn& conn, std::string_view request_id, ApprovalDecision decision,
                              std::string_view actor, std::string_view reason, const Clock& clock) {
    // actor and reason have the same type, so swapping them would compile without a warning and
    // record each in the other's place.
    return decide_approval(raw_connection(conn), request_id, decision, actor, reason, clock);
}

AgenticStatus consume_approval(DbConn& conn, std::string_view task_id, std::string_view request_id,
                               const ActionIntent& executed, std::string_view actor,
                               const Clock& clock) {
    return consume_approval(raw_connection(conn), task_id, request_id, executed, actor, clock);
}

AgenticStatus load_event_chain(DbConn& conn, std::string_view task_id) {
    // Hands back a status alone, not the events.
    return load_event_chain(raw_connection(conn), task_id);
}

AgenticResult<OrchestrationEvent> append_external_event(DbConn& conn, std::string_view task_id,
                                                        OrchestrationEventKind kind,
                                                        std::string_view actor,
                                                        nlohmann::json payload,
                                                        const Clock& clock) {
    // The payload is moved to avoid copying a whole JSON tree.
    return append_external_event(raw_connection(conn), task_id, kind, actor, std::move(payload),
                                 clock);
}

}  // namespace tarnvik::db::agentic
