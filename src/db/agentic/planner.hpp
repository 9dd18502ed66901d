#pragma once
// The capability planner: a validated contract always yields the same plan of recall,
// research, deliberation and approval steps, each admitted by the capability policy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/types.hpp"

namespace tarnvik::db::agentic {

struct PlanStep {
    std::string step_id;
    PlanStepKind kind = PlanStepKind::Recall;
    std::optional<std::string> capability_id;
    std::vector<std::string> depends_on;
    bool requires_approval = false;
    std::string purpose;

    friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct TaskPlan {
    uint16_t schema_version = 1;
    std::string task_id;
    std::vector<PlanStep> steps;
    bool stop_on_failure = true;
    uint32_t max_steps = 0;
    uint8_t max_depth = 0;
    uint8_t max_parallelism = 0;

    friend bool operator==(const TaskPlan&, const TaskPlan&) = default;
};

Result<TaskPlan, ContractError> plan_with_capability_registry(const TaskContract& c);
Result<PlanStep, ContractError> add_plan_step(const TaskContract& c, std::string step_id,
                                              PlanStepKind kind, std::string capability_id,
                                              std::vector<std::string> depends_on,
                                              std::string purpose, CapabilityEffect effect,
                                              bool remote);
bool plan_steps_equal(const std::vector<PlanStep>& a, const std::vector<PlanStep>& b);

// The plan as a free-form JSON object (the plan_committed payload).
nlohmann::json serialize_task_plan(const TaskPlan& p);
nlohmann::json serialize_plan_step(const PlanStep& s);

}  // namespace tarnvik::db::agentic
