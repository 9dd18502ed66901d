#pragma once
// Tasks: created from a contract and its plan, started, finished with one checked outcome,
// and read back. Every change is one transaction on the caller's connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/agentic/clock.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/error.hpp"
#include "db/agentic/outcome.hpp"
#include "db/agentic/planner.hpp"
#include "db/agentic/policy.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::agentic {

struct TaskOutcomeDraft {
    TaskStatus status = TaskStatus::Failed;
    std::string stop_reason;
    TaskUsage usage;
    uint64_t duration_ms = 0;
    std::vector<Evidence> evidence;
    std::vector<Artifact> artifacts;
    std::optional<std::string> error;
    std::optional<std::string> operator_verdict;
};

struct TaskSnapshot {
    TaskContract contract;
    uint8_t lineage_depth = 0;
    TaskStatus status = TaskStatus::Queued;
    TaskUsage usage;
    std::optional<int64_t> started_at;
    std::optional<int64_t> finished_at;
    uint64_t next_event_sequence = 0;
    std::optional<std::string> last_event_hash;
};

// Whether the state machine lets a task move from `from` to `to`.
bool transition_allowed(TaskStatus from, TaskStatus to);

AgenticStatus create_task(sqlite::Connection& conn, const TaskContract& contract,
                          const TaskPlan& plan);
AgenticStatus start_task(sqlite::Connection& conn, std::string_view task_id,
                         const Clock& clock = system_clock());
AgenticResult<TaskOutcome> finish_task(sqlite::Connection& conn, std::string_view task_id,
                                       TaskOutcomeDraft draft, const Clock& clock = system_clock());
// The same inside a transaction the caller opened and will end.
AgenticResult<TaskOutcome> finish_task_in_tx(sqlite::Connection& conn, std::string_view task_id,
                                             TaskOutcomeDraft draft,
                                             const Clock& clock = system_clock());
AgenticResult<TaskSnapshot> load_task_snapshot(sqlite::Connection& conn, std::string_view task_id);
// The stored contract text; a task without a row is the database's no-row error.
AgenticResult<std::string> load_task_contract_json(sqlite::Connection& conn,
                                                   std::string_view task_id);

// Capability requests: records the intent and the policy's verdict on a running task.
AgenticResult<PolicyDecision> record_capability_request(sqlite::Connection& conn,
                                                        std::string_view task_id,
                                                        const ActionIntent& intent,
                                                        const Clock& clock = system_clock());

}  // namespace tarnvik::db::agentic
