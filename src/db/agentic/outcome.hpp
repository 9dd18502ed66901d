/*
 * Declares the record of a finished task together with its validators and JSON writers. A
 * TaskOutcome owns its usage, evidence and artifacts by value, so copying one copies everything it
 * holds. The validators return nullopt on success and otherwise the first broken rule. The
 * defaults do not form a valid outcome: the ids and the stop reason start empty and must be filled
 * in first.
 */
#pragma once
// What a task consumed and produced, and the checks an outcome must pass against its
// contract before it is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/agentic/contract.hpp"
#include "db/agentic/types.hpp"

namespace tarnvik::db::agentic {

// Counters compared with the contract's TaskConstraints. Cost is a whole number of millionths of a
// dollar, so 250000 means 0.25 dollars and adding costs loses nothing to rounding.
struct TaskUsage {
    uint32_t model_calls = 0;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint32_t steps = 0;
    uint8_t peak_parallelism = 0;
    uint8_t depth = 0;
    uint64_t cost_microusd = 0;

    friend bool operator==(const TaskUsage&, const TaskUsage&) = default;
};

// The contract asks for evidence by kind. content_hash must be a 64-digit hex digest.
struct Evidence {
    EvidenceKind kind = EvidenceKind::Sources;
    std::string evidence_id;
    std::string content_hash;
    bool verified = false;
    std::string provenance;

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

struct Artifact {
    std::string artifact_id;
    std::string content_hash;
    std::string media_type;
    std::optional<std::string> locator;

    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// Both limits count bytes, not characters: in UTF-8 an accented letter such as "ç" takes two, so
// 2000 of them already fill the error limit.
inline constexpr size_t kMaxOutcomeErrorBytes = 4000;
inline constexpr size_t kMaxOperatorVerdictBytes = 2000;

struct TaskOutcome {
    uint16_t schema_version = 1;
    std::string outcome_id;
    std::string task_id;
    TaskStatus status = TaskStatus::Interrupted;
    std::string stop_reason;
    TaskUsage usage;
    uint64_t duration_ms = 0;
    std::vector<Evidence> evidence;
    std::vector<Artifact> artifacts;
    std::optional<std::string> error;
    std::optional<std::string> operator_verdict;
    // Part of the defaulted equality, so two outcomes that differ only in this time compare
    // unequal.
    int64_t created_at = 0;

    friend bool operator==(const TaskOutcome&, const TaskOutcome&) = default;
};

std::optional<ContractError> validate_outcome(const TaskOutcome& o, const TaskContract& c);
std::optional<ContractError> check_usage_within_budget(const TaskUsage& u,
                                                       const TaskConstraints& c);
std::optional<ContractError> validate_evidence(const Evidence& e);
std::optional<ContractError> validate_artifact(const Artifact& a);

// The stored `outcome_json`.
std::string outcome_to_json_string(const TaskOutcome& o);
void serialize_task_outcome(JsonWriter& w, const TaskOutcome& o);
void serialize_task_usage(JsonWriter& w, const TaskUsage& u);
void serialize_evidence(JsonWriter& w, const Evidence& e);
void serialize_artifact(JsonWriter& w, const Artifact& a);

}  // namespace tarnvik::db::agentic
