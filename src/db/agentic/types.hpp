#pragma once
// The ledger's enumerations with their stored names, the contract error, and the
// identifier, digest and free-text rules that every ledger record is checked against.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::db::agentic {

enum class TaskClass : uint8_t { Research, Decision, Code, Benchmark, Operation };
enum class RiskLevel : uint8_t { Low, Medium, High };
enum class EvidenceKind : uint8_t {
    Sources,
    Claims,
    CouncilTrace,
    NativeTests,
    Benchmark,
    OperatorApproval,
    Artifact,
    Provenance,
};
enum class PrivacyMode : uint8_t { LocalOnly, ApprovedProviders };
enum class TaskStatus : uint8_t {
    Queued,
    Running,
    WaitingApproval,
    Succeeded,
    Failed,
    Cancelled,
    TimedOut,
    Unresolved,
    Interrupted,
};
enum class CapabilityEffect : uint8_t { ReadLocal, ReadExternal, MutateScoped, ExecuteSandboxed };
enum class PlanStepKind : uint8_t { Recall, Research, Deliberate, Validate, AwaitOperator };
enum class ApprovalDecision : uint8_t { Approved, Rejected };

// The stored names, value 0 first.
std::span<const std::string_view> names_of(TaskClass);
std::span<const std::string_view> names_of(RiskLevel);
std::span<const std::string_view> names_of(EvidenceKind);
std::span<const std::string_view> names_of(PrivacyMode);
std::span<const std::string_view> names_of(TaskStatus);
std::span<const std::string_view> names_of(CapabilityEffect);
std::span<const std::string_view> names_of(PlanStepKind);
std::span<const std::string_view> names_of(ApprovalDecision);

template <class E>
std::string_view name_of(E e) {
    return names_of(E{})[static_cast<size_t>(e)];
}

// The enum value whose name equals `s` byte for byte.
template <class E>
std::optional<E> enum_from_name(std::string_view s) {
    auto names = names_of(E{});
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
}

inline std::optional<TaskStatus> parse_task_status(std::string_view s) {
    return enum_from_name<TaskStatus>(s);
}
inline bool is_terminal(TaskStatus s) {
    return static_cast<uint8_t>(s) >= 3;
}

// The error of every contract, outcome, intent and plan rule.
class ContractError {
  public:
    enum class Kind : uint8_t {
        Invalid,
        HashMismatch,
        BudgetExceeded,
        MissingEvidence,
        Serialization
    };

    static ContractError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
    static ContractError hash_mismatch() { return {Kind::HashMismatch, {}}; }
    // `word` names the limit: a fixed word such as "model_calls" or "depth".
    static ContractError budget_exceeded(std::string_view word) {
        return {Kind::BudgetExceeded, std::string(word)};
    }
    static ContractError missing_evidence(EvidenceKind k) {
        return {Kind::MissingEvidence, std::string(name_of(k))};
    }
    static ContractError serialization(std::string text) {
        return {Kind::Serialization, std::move(text)};
    }

    Kind kind() const { return kind_; }
    // The carried text or word (empty for HashMismatch).
    const std::string& detail() const { return detail_; }
    std::string display() const;
    // The variant's name and its payload: Invalid("goal inválido").
    std::string debug() const;

    friend bool operator==(const ContractError&, const ContractError&) = default;

  private:
    ContractError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
    Kind kind_;
    std::string detail_;
};

// 1 to 128 bytes of ASCII letters, digits, '-', '.', ':' and '_'.
bool is_ledger_identifier(std::string_view s);
// Exactly 64 ASCII hex digits, either case.
bool is_hex_digest64(std::string_view s);

// `value` holds `min`..`max` Unicode scalar values and no control character other than
// tab, line feed and carriage return; else Invalid("{name} inválido").
std::optional<ContractError> validate_text_field(std::string_view name, std::string_view value,
                                                 size_t min, size_t max);

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex_of_bytes(std::span<const uint8_t> bytes);
std::string sha256_hex_of_string(std::string_view text);
std::string sha256_hex_owned(std::string&& buffer);

}  // namespace tarnvik::db::agentic
