#pragma once
// Every research job is a task of the agentic ledger with the job id as its task id:
// opened and started when the worker accepts the job (each model label checked by the
// capability policy), closed without a bundle, or completed with the stored bundle as
// evidence. Each call checks one connection out for its whole run; failures are one text.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/agentic/contract.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/pool.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {

inline constexpr std::string_view kBundleMediaType = "application/vnd.tarnvik.research-bundle+json";
inline constexpr uint64_t kResearchMaxDurationMs = 3600000;
// The longest question (in characters) the ledger takes as a task's goal.
inline constexpr size_t kMaxQuestionChars = db::agentic::kMaxGoalChars;

using LedgerStatus = Result<void, std::string>;

// The ledger's record of one capability request (the policy's verdict on an intent).
using CapabilityRequest = std::function<db::agentic::AgenticResult<db::agentic::PolicyDecision>(
    db::DbConn&, std::string_view task_id, const db::agentic::ActionIntent&)>;
CapabilityRequest ledger_capability_request();

// Dollars as micro-dollars, half away from zero and capped; zero, negative, infinite or
// NaN give 0.
uint64_t cost_to_microusd(double usd);

// Builds the research contract and its plan, creates and starts the task, then records one
// capability request per model label in order; the first refusal closes the task as
// failed ("policy_blocked") and is the call's error. Callers pass the runtime's own
// labels: the planner refuses a research contract without an allowed model.
LedgerStatus open_research_task(const db::DbPool& pool, std::string_view job_id,
                                const ResearchQuestion& question,
                                const std::vector<std::string>& model_labels,
                                const CapabilityRequest& request = ledger_capability_request());

// Ends the task without a bundle (cancelled, failed pipeline, rejected outcome).
LedgerStatus close_research_task(const db::DbPool& pool, const ResearchJob& job,
                                 db::agentic::TaskStatus status, std::string_view stop_reason,
                                 std::string_view detail);

// Ends the task as succeeded with the bundle's three evidence items and its artifact. A
// bundle reused from prior art (another job's) is cited as it is, while the usage is this
// job's own: its cost so far, no model calls, its own elapsed time.
LedgerStatus complete_research_task(const db::DbPool& pool, const ResearchJob& job,
                                    const ResearchBundle& bundle);

}  // namespace tarnvik::scriptorium
