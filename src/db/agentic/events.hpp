#pragma once
// Each task's append-only, hash-chained log of orchestration events: every event's hash
// covers the one before it, so any changed, removed, reordered or inserted event is found.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/agentic/clock.hpp"
#include "db/agentic/error.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::agentic {

enum class OrchestrationEventKind : uint8_t {
    TaskCreated,
    PlanCommitted,
    StateTransition,
    BudgetUpdated,
    CapabilityRequested,
    CapabilityCompleted,
    CapabilityFailed,
    PolicyAllowed,
    PolicyBlocked,
    ApprovalRequested,
    ApprovalDecided,
    ApprovalConsumed,
    HandoffCreated,
    EvidenceAttached,
    OutcomeRecorded,
    RecoveryInterrupted,
};
std::span<const std::string_view> names_of(OrchestrationEventKind);

inline constexpr size_t kMaxEventPayloadBytes = 262144;

struct OrchestrationEvent {
    uint16_t schema_version = 1;
    std::string event_id;
    std::string task_id;
    uint64_t sequence = 0;
    std::optional<std::string> previous_hash;
    std::string event_hash;
    OrchestrationEventKind kind = OrchestrationEventKind::TaskCreated;
    std::string actor;
    nlohmann::json payload;
    int64_t created_at = 0;
};

// The event's hash over every field but `event_hash`.
Result<std::string, ContractError> compute_event_hash(const OrchestrationEvent& e);

// Appends inside the caller's open transaction.
AgenticResult<OrchestrationEvent> append_event(sqlite::Connection& conn, std::string_view task_id,
                                               OrchestrationEventKind kind, std::string_view actor,
                                               nlohmann::json payload, int64_t created_at);

// The one way for other components to write into a chain: capability_completed,
// capability_failed, handoff_created or evidence_attached, in a transaction of its own.
AgenticResult<OrchestrationEvent> append_external_event(
    sqlite::Connection& conn, std::string_view task_id, OrchestrationEventKind kind,
    std::string_view actor, nlohmann::json payload, const Clock& clock = system_clock());

// Reads and verifies the whole chain and its head; changes nothing.
AgenticStatus load_event_chain(sqlite::Connection& conn, std::string_view task_id);

}  // namespace tarnvik::db::agentic
