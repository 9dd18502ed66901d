/*
 * Declares overloads on DbConn beside the raw-handle forms, so the type of the first argument at
 * the call picks the version. Operations that take a clock default to system_clock(), and a caller
 * that needs a controlled time passes its own. Text and intents are borrowed from the caller,
 * while drafts and JSON payloads are taken by value.
 */
#pragma once
// The task ledger's calls on a pooled connection: the same functions of db/agentic, handed
// the connection's own handle, so that code outside src/db never holds the raw SQLite
// connection. Each form forwards its arguments unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/agentic/approvals.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/pool.hpp"

namespace tarnvik::db::agentic {

// The view must stay valid until the call returns, so a temporary string in the argument is fine.
AgenticResult<TaskSnapshot> load_task_snapshot(DbConn& conn, std::string_view task_id);
AgenticStatus create_task(DbConn& conn, const TaskContract& contract, const TaskPlan& plan);
AgenticStatus start_task(DbConn& conn, std::string_view task_id,
                         const Clock& clock = system_clock());
AgenticResult<PolicyDecision> record_capability_request(DbConn& conn, std::string_view task_id,
                                                        const ActionIntent& intent,
                                                        const Clock& clock = system_clock());
// Pass the draft with std::move when it is no longer needed; a named draft passed plainly is
// copied and stays intact.
AgenticResult<TaskOutcome> finish_task(DbConn& conn, std::string_view task_id,
                                       TaskOutcomeDraft draft, const Clock& clock = system_clock());
// The parameters match finish_task exactly, so the compiler cannot notice when the wrong one of
// the two is called.
AgenticResult<TaskOutcome> finish_task_in_tx(DbConn& conn, std::string_view task_id,
                                             TaskOutcomeDraft draft,
                                             const Clock& clock = system_clock());
// ttl_seconds is unsigned: a computed -1 would arrive as 4294967295 seconds, so check for
// negatives before calling.
AgenticResult<ApprovalRequest> request_approval(DbConn& conn, std::string_view task_id,
                                                const ActionIntent& intent, uint32_t ttl_seconds,
                                                const Clock& clock = system_clock());
AgenticStatus decide_approval(DbConn& conn, std::string_view request_id, ApprovalDecision decision,
                              std::string_view actor, std::string_view reason,
                              const Clock& clock = system_clock());
// task_id and request_id are both plain views, so their order is the caller's duty: task first,
// then request.
AgenticStatus consume_approval(DbConn& conn, std::string_view task_id, std::string_view request_id,
                               const ActionIntent& executed, std::string_view actor,
                               const Clock& clock = system_clock());
AgenticStatus load_event_chain(DbConn& conn, std::string_view task_id);
AgenticResult<OrchestrationEvent> append_external_event(DbConn& conn, std::string_view task_id,
                                                        OrchestrationEventKind kind,
                                                        std::string_view actor,
                                                        nlohmann::json payload,
                                                        const Clock& clock = system_clock());

}  // namespace tarnvik::db::agentic
