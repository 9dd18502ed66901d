#pragma once
// The one error of every ledger operation: the database's, a contract rule's, a JSON
// reading or writing failure, or one of the ledger's own refusals. Display texts are
// Portuguese and meant for the operator.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/types.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::agentic {

class AgenticError {
  public:
    enum class Kind : uint8_t {
        Sqlite,
        Contract,
        Serialization,
        TaskNotFound,
        InvalidTransition,
        UsageRegression,
        PolicyDenied,
        ApprovalNotRequired,
        ApprovalUnavailable,
        ApprovalExpired,
        InvalidEventChain,
    };

    AgenticError();
    // The three conversions that pass lower failures up unchanged.
    AgenticError(const sqlite::SqliteError& e);  // NOLINT: implicit by design
    AgenticError(const ContractError& e);        // NOLINT
    AgenticError(const JsonError& e);            // NOLINT

    static AgenticError task_not_found(std::string_view task_id);
    static AgenticError invalid_transition(std::string_view from, std::string_view to);
    static AgenticError usage_regression();
    static AgenticError policy_denied(std::string_view reason);
    static AgenticError approval_not_required();
    static AgenticError approval_unavailable(std::string_view request_id);
    static AgenticError approval_expired();
    static AgenticError invalid_event_chain(uint64_t position);

    Kind kind() const { return kind_; }
    // The database's error of a Sqlite failure (only the database code has its type whole).
    sqlite::SqliteError sqlite() const;
    const ContractError& contract() const { return contract_; }
    // The carried text: JSON message, task id, policy reason or request id.
    const std::string& text() const { return text_; }
    const std::string& from() const { return text_; }
    const std::string& to() const { return to_; }
    uint64_t position() const { return position_; }

    std::string display() const;
    // The variant's name and payload: InvalidTransition("queued", "succeeded").
    std::string debug() const;

  private:
    explicit AgenticError(Kind k);
    Kind kind_;
    // The SQLite failure's codes and text, kept apart so that this header needs none of the
    // wrapper's interface.
    int sqlite_code_;
    int sqlite_extended_code_;
    std::string sqlite_message_;
    ContractError contract_ = ContractError::hash_mismatch();
    std::string text_;
    std::string to_;
    uint64_t position_ = 0;
};

template <class T>
using AgenticResult = Result<T, AgenticError>;
using AgenticStatus = Result<void, AgenticError>;

}  // namespace tarnvik::db::agentic
