/*
 * Turns ledger failures into one value type and renders them as text. Most constructors and
 * factories go through the private Kind constructor and then fill the fields their kind carries;
 * the conversion from a SQLite error sets its fields directly. display() and debug() each switch
 * on the same kind, so a new kind needs a way to build it and a case in both.
 */
#include "db/agentic/error.hpp"

#include <fmt/format.h>

#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"

namespace tarnvik::db::agentic {

// A default error counts as a database failure with the generic code and an empty message.
AgenticError::AgenticError() : AgenticError(Kind::Sqlite) {}
// Both codes start as the generic SQLite error, so sqlite() returns a defined failure code even
// for kinds that never touched the database.
AgenticError::AgenticError(Kind k)
    : kind_(k), sqlite_code_(sqlite::kError), sqlite_extended_code_(sqlite::kError) {}
AgenticError::AgenticError(const sqlite::SqliteError& e)
    : kind_(Kind::Sqlite),
      sqlite_code_(e.code),
      sqlite_extended_code_(e.extended_code),
      sqlite_message_(e.message) {}
// Delegation sets the kind; the assignment then replaces the hash_mismatch value that contract_
// holds by default and that display() would otherwise report.
AgenticError::AgenticError(const ContractError& e) : AgenticError(Kind::Contract) {
    contract_ = e;
}
AgenticError::AgenticError(const JsonError& e) : AgenticError(Kind::Serialization) {
    text_ = e.message;
}

sqlite::SqliteError AgenticError::sqlite() const {
    return sqlite::SqliteError{sqlite_code_, sqlite_extended_code_, sqlite_message_};
}

// The view is copied, so the error may outlive the caller's string.
AgenticError AgenticError::task_not_found(std::string_view task_id) {
    AgenticError e(Kind::TaskNotFound);
    e.text_ = std::string(task_id);
    return e;
}
// The old state goes into text_, which from() and text() both return; the new state has to_ to
// itself.
AgenticError AgenticError::invalid_transition(std::string_view from, std::string_view to) {
    AgenticError e(Kind::InvalidTransition);
    e.text_ = std::string(from);
    e.to_ = std::string(to);
    return e;
}
AgenticError AgenticError::usage_regression() {
    return AgenticError(Kind::UsageRegression);
}
AgenticError AgenticError::policy_denied(std::string_view reason) {
    AgenticError e(Kind::PolicyDenied);
    e.text_ = std::string(reason);
    return e;
}
AgenticError AgenticError::approval_not_required() {
    return AgenticError(Kind::ApprovalNotRequired);
}
AgenticError AgenticError::approval_unavailable(std::string_view request_id) {
    AgenticError e(Kind::ApprovalUnavailable);
    e.text_ = std::string(request_id);
    return e;
}
AgenticError AgenticError::approval_expired() {
    return AgenticError(Kind::ApprovalExpired);
}
// load_event_chain() passes the zero-based index of the row that failed, or the number of rows
// read when the stored head disagrees with them.
AgenticError AgenticError::invalid_event_chain(uint64_t position) {
    AgenticError e(Kind::InvalidEventChain);
    e.position_ = position;
    return e;
}

// For example, a refused move from queued to succeeded ends in "queued -> succeeded". Text that
// several kinds share is read from text_, so the kind decides its meaning.
std::string AgenticError::display() const {
    switch (kind_) {
        case Kind::Sqlite:
            return fmt::format("SQLite agentic: {}", sqlite_message_);
        case Kind::Contract:
            return fmt::format("contrato agentic: {}", contract_.display());
        case Kind::Serialization:
            return fmt::format("serialização agentic: {}", text_);
        case Kind::TaskNotFound:
            return fmt::format("tarefa agentic não encontrada: {}", text_);
        case Kind::InvalidTransition:
            return fmt::format("transição agentic inválida: {} -> {}", text_, to_);
        case Kind::UsageRegression:
            return "uso de budget regrediu em relação ao ledger";
        case Kind::PolicyDenied:
            return fmt::format("policy bloqueou a ação: {}", text_);
        case Kind::ApprovalNotRequired:
            return "a ação não exige aprovação";
        case Kind::ApprovalUnavailable:
            return fmt::format("approval request não encontrado ou já decidido: {}", text_);
        case Kind::ApprovalExpired:
            return "approval request expirou";
        case Kind::InvalidEventChain:
            return fmt::format("cadeia de eventos inválida na sequência {}", position_);
    }
    // Reached only if kind_ holds no named value. The switch has no default case, which lets a
    // compiler warn about a forgotten enumerator.
    return {};
}

std::string AgenticError::debug() const {
    auto q = [](const std::string& s) { return log::quote_text(s); };
    switch (kind_) {
        case Kind::Sqlite:
            return "Sqlite(" + q(sqlite_message_) + ")";
        case Kind::Contract:
            return "Contract(" + contract_.debug() + ")";
        case Kind::Serialization:
            return "Serialization(" + q(text_) + ")";
        case Kind::TaskNotFound:
            return "TaskNotFound(" + q(text_) + ")";
        case Kind::InvalidTransition:
            return "InvalidTransition(" + q(text_) + ", " + q(to_) + ")";
        case Kind::UsageRegression:
            return "UsageRegression";
        case Kind::PolicyDenied:
            return "PolicyDenied(" + q(text_) + ")";
        case Kind::ApprovalNotRequired:
            return "ApprovalNotRequired";
        case Kind::ApprovalUnavailable:
            return "ApprovalUnavailable(" + q(text_) + ")";
        case Kind::ApprovalExpired:
            return "ApprovalExpired";
        case Kind::InvalidEventChain:
            return fmt::format("InvalidEventChain({})", position_);
    }
    return {};
}

}  // namespace tarnvik::db::agentic
