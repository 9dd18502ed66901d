#pragma once
// Approvals: an intent the policy wants a human to decide is requested (the task waits),
// decided once by an operator, and consumed once when the approved action runs.
#include <cstdint>
#include <string>

#include "db/agentic/clock.hpp"
#include "db/agentic/error.hpp"
#include "db/agentic/policy.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::agentic {

struct ApprovalRequest {
    std::string request_id;
    std::string task_id;
    ActionIntent intent;
    std::string reason;
    int64_t requested_at = 0;
    int64_t expires_at = 0;
};

// Stored texts are cut to these many characters.
inline constexpr size_t kApprovalReasonChars = 1000;
inline constexpr size_t kApprovalActorChars = 128;

AgenticResult<ApprovalRequest> request_approval(sqlite::Connection& conn, std::string_view task_id,
                                                const ActionIntent& intent, uint32_t ttl_seconds,
                                                const Clock& clock = system_clock());
AgenticStatus decide_approval(sqlite::Connection& conn, std::string_view request_id,
                              ApprovalDecision decision, std::string_view actor,
                              std::string_view reason, const Clock& clock = system_clock());
AgenticStatus consume_approval(sqlite::Connection& conn, std::string_view task_id,
                               std::string_view request_id, const ActionIntent& executed,
                               std::string_view actor, const Clock& clock = system_clock());

}  // namespace tarnvik::db::agentic
