#pragma once
// Action intents (what a task is about to do through a capability) and the capability
// policy that answers allow, require an operator's approval, or deny.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/types.hpp"

namespace tarnvik::db::agentic {

inline constexpr std::string_view kCapChatCompletion = "chat.completion";
inline constexpr std::string_view kCapCouncilAdvisory = "council.advisory";
inline constexpr std::string_view kCapCouncilPlanPromote = "council.plan_promote";
inline constexpr std::string_view kCapScriptoriumResearch = "scriptorium.experimental_research";
inline constexpr std::string_view kCapZuvezaRecall = "zuveza.trust_aware_recall";

struct ActionIntent {
    std::string capability_id;
    std::string operation;
    CapabilityEffect effect = CapabilityEffect::ReadLocal;
    std::string arguments_hash;
    std::optional<std::string> model;
    bool remote = false;

    friend bool operator==(const ActionIntent&, const ActionIntent&) = default;
};

struct PolicyDecision {
    enum class Kind : uint8_t { Allow, RequireApproval, Deny };
    Kind kind = Kind::Allow;
    std::string reason;  // empty for Allow

    static PolicyDecision allow() { return {Kind::Allow, {}}; }
    static PolicyDecision require_approval(std::string r) {
        return {Kind::RequireApproval, std::move(r)};
    }
    static PolicyDecision deny(std::string r) { return {Kind::Deny, std::move(r)}; }
    friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

struct CapabilitySpec {
    std::string_view capability_id;
    CapabilityEffect max_effect;
    RiskLevel min_risk;
    bool requires_human_decision;
};

// The five capabilities this system knows.
std::span<const CapabilitySpec> capability_registry();
bool is_model_capability(std::string_view capability_id);

// Hashes the arguments (compact, keys sorted), then checks the intent's fields.
Result<ActionIntent, ContractError> build_action_intent(
    std::string capability_id, std::string operation, CapabilityEffect effect,
    const nlohmann::json& arguments, std::optional<std::string> model, bool remote);
std::optional<ContractError> validate_action_intent_fields(const ActionIntent& i);
PolicyDecision evaluate_intent_policy(const TaskContract& c, const ActionIntent& i);

// The stored `intent_json` and its reader (keys in any order, `model` optional).
std::string serialize_action_intent(const ActionIntent& i);
Result<ActionIntent, JsonError> deserialize_action_intent(std::string_view text);

}  // namespace tarnvik::db::agentic
