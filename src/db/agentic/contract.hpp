#pragma once
// Task contracts: what a task is for, what it may use and spend, and which evidence its
// outcome must carry; built once, hashed, and checked again wherever it is relied upon.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/agentic/clock.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/types.hpp"

namespace tarnvik::db::agentic {

// The longest goal a contract takes, in characters.
inline constexpr size_t kMaxGoalChars = 16000;

struct TaskConstraints {
    std::vector<std::string> allowed_models;
    std::vector<std::string> allowed_capabilities;
    double max_cost_usd = 0;
    uint64_t max_duration_ms = 0;
    uint32_t max_model_calls = 0;
    uint32_t max_steps = 0;
    uint8_t max_depth = 0;
    uint8_t max_parallelism = 0;
    PrivacyMode privacy_mode = PrivacyMode::LocalOnly;

    friend bool operator==(const TaskConstraints&, const TaskConstraints&) = default;
};

struct TaskContract {
    uint16_t schema_version = 1;
    std::string task_id;
    std::optional<std::string> parent_task_id;
    std::string goal;
    TaskClass task_class = TaskClass::Research;
    RiskLevel risk_level = RiskLevel::Low;
    std::vector<std::string> success_criteria;
    TaskConstraints constraints;
    std::vector<EvidenceKind> required_evidence;
    std::string request_hash;
    int64_t created_at = 0;

    friend bool operator==(const TaskContract&, const TaskContract&) = default;
};

// Builds, hashes and validates a contract; the goal is trimmed of white space at both
// ends and `created_at` is the clock's now.
Result<TaskContract, ContractError> new_task_contract(
    std::string task_id, std::optional<std::string> parent_task_id, std::string_view goal,
    TaskClass task_class, RiskLevel risk_level, std::vector<std::string> success_criteria,
    TaskConstraints constraints, std::vector<EvidenceKind> required_evidence,
    const Clock& clock = system_clock());

std::optional<ContractError> validate_task_contract(const TaskContract& c);
std::optional<ContractError> validate_task_constraints(const TaskConstraints& c);

// Lower-case hex SHA-256 of the contract's compact JSON without `request_hash`.
Result<std::string, ContractError> compute_request_hash(const TaskContract& c);
// That JSON text itself (the bytes that are hashed).
std::string request_hash_text(const TaskContract& c);

// The stored `contract_json`.
std::string serialize_task_contract(const TaskContract& c);
void serialize_task_constraints(JsonWriter& w, const TaskConstraints& c);
// Reads a contract; no limit is checked here (validate_task_contract does that).
Result<TaskContract, JsonError> deserialize_task_contract(std::string_view text);

}  // namespace tarnvik::db::agentic
