#pragma once
// The two classifications of every memory: its kind and its trust tier. Both travel as
// numbers (declaration order) and are stored by name; parsing is exact and never fails (an
// unknown kind reads as episode, an unknown tier as quarantined). Header-only, so the
// screens' message vocabulary can use the same enums without linking the store.
#include <cstdint>
#include <string_view>

namespace tarnvik::db::zuvezas {

enum class MemoryKind : uint8_t { Episode, Fact, Preference, Decision, Task };

enum class TrustTier : uint8_t {
    Quarantined,
    Reference,
    Derived,
    Operator,
    OperatorApproved,
    SystemPolicy,
};

constexpr std::string_view memory_kind_name(MemoryKind k) {
    switch (k) {
        case MemoryKind::Episode:
            return "episode";
        case MemoryKind::Fact:
            return "fact";
        case MemoryKind::Preference:
            return "preference";
        case MemoryKind::Decision:
            return "decision";
        case MemoryKind::Task:
            return "task";
    }
    return "episode";
}

constexpr MemoryKind parse_memory_kind(std::string_view s) {
    if (s == "fact") return MemoryKind::Fact;
    if (s == "preference") return MemoryKind::Preference;
    if (s == "decision") return MemoryKind::Decision;
    if (s == "task") return MemoryKind::Task;
    return MemoryKind::Episode;
}

constexpr std::string_view trust_tier_name(TrustTier t) {
    switch (t) {
        case TrustTier::Quarantined:
            return "quarantined";
        case TrustTier::Reference:
            return "reference";
        case TrustTier::Derived:
            return "derived";
        case TrustTier::Operator:
            return "operator";
        case TrustTier::OperatorApproved:
            return "operator_approved";
        case TrustTier::SystemPolicy:
            return "system_policy";
    }
    return "quarantined";
}

constexpr TrustTier parse_trust_tier(std::string_view s) {
    if (s == "reference") return TrustTier::Reference;
    if (s == "derived") return TrustTier::Derived;
    if (s == "operator") return TrustTier::Operator;
    if (s == "operator_approved") return TrustTier::OperatorApproved;
    if (s == "system_policy") return TrustTier::SystemPolicy;
    return TrustTier::Quarantined;
}

// The label shown by the memory screen and the chat's memory block.
constexpr std::string_view trust_tier_label(TrustTier t) {
    switch (t) {
        case TrustTier::OperatorApproved:
            return "operator-approved";
        case TrustTier::SystemPolicy:
            return "system-policy";
        default:
            return trust_tier_name(t);
    }
}

// The memory screen's kind labels: pt, en, zh.
constexpr std::string_view memory_kind_label(MemoryKind k, uint8_t language) {
    constexpr std::string_view labels[5][3] = {
        {"memória", "memory", "记忆"},
        {"fato", "fact", "事实"},
        {"preferência", "preference", "偏好"},
        {"decisão", "decision", "决策"},
        {"tarefa", "task", "任务"},
    };
    return labels[static_cast<uint8_t>(k) % 5][language < 3 ? language : 0];
}

// Admission of a tier into trust-limited recall: the lowest confidence it needs (none for
// quarantined) and its weight.
struct TierRule {
    bool admitted = false;
    double min_confidence = 0.0;
    double weight = 0.0;
};
constexpr TierRule tier_rule(TrustTier t) {
    switch (t) {
        case TrustTier::Quarantined:
            return {};
        case TrustTier::Reference:
            return {true, 0.60, 0.45};
        case TrustTier::Derived:
            return {true, 0.75, 0.65};
        case TrustTier::Operator:
            return {true, 0.75, 0.9};
        case TrustTier::OperatorApproved:
            return {true, 0.80, 1.0};
        case TrustTier::SystemPolicy:
            return {true, 0.90, 1.0};
    }
    return {};
}

}  // namespace tarnvik::db::zuvezas
