/*
 * Builds the database layer's error values and sorts them by cause and by whether a retry can
 * help. The factories start from the default error, whose codes are SQLite's generic error, and
 * overwrite what their kind needs, so code() can be read on an error of another kind too.
 * may_pass_later therefore looks at the kind before it trusts the code.
 */
#include "db/error.hpp"
#include "db/failure_cause.hpp"

#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {

DbError::DbError() : code_(sqlite::kError), extended_code_(sqlite::kError) {}

DbError::DbError(const sqlite::SqliteError& e)
    : kind_(DbErrorKind::Sqlite),
      code_(e.code),
      extended_code_(e.extended_code),
      message_(e.message) {}

DbError DbError::no_rows() {
    return DbError(sqlite::no_rows_error());
}

DbError DbError::sqlite(int code, std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Sqlite;
    // The low byte of an extended code is its primary code: 261 gives 5 (busy), while
    // extended_code_ keeps 261.
    e.code_ = code & 0xff;
    e.extended_code_ = code;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::pool(std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Pool;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::io(std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Io;
    e.message_ = std::move(message);
    return e;
}

DbError DbError::caused_by(std::string message, Error cause) {
    DbError e;
    e.kind_ = DbErrorKind::Cause;
    e.message_ = std::move(message);
    // The cause is shared and const, so copies of this error point to one Error that none of them
    // can change.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

DbError DbError::invalid(std::string message) {
    DbError e;
    e.kind_ = DbErrorKind::Invalid;
    e.message_ = std::move(message);
    return e;
}

Error DbError::to_error() const {
    // Only caused_by sets cause_; the other kinds become a plain message.
    if (cause_) return Error(message_, *cause_);
    return Error(message_);
}

// Expects the primary code: an extended one such as 261 matches no case and gives Other.
DbFailureCause failure_cause_of_code(int primary_code) {
    switch (primary_code) {
        case sqlite::kBusy:
        case sqlite::kLocked:
            return DbFailureCause::InUse;
        case sqlite::kReadOnly:
            return DbFailureCause::ReadOnly;
        case sqlite::kFull:
            return DbFailureCause::DiskFull;
        default:
            return DbFailureCause::Other;
    }
}

bool may_pass_later(const DbError& e) {
    switch (e.kind()) {
        case DbErrorKind::Pool:
            return true;
        case DbErrorKind::Io:
        case DbErrorKind::Cause:
        case DbErrorKind::Invalid:
            return false;
        case DbErrorKind::Sqlite:
            break;
    }
    switch (e.code()) {
        case sqlite::kBusy:
        case sqlite::kLocked:
        case sqlite::kFull:
        case sqlite::kIoErr:
        case sqlite::kNoMem:
        case sqlite::kProtocol:
            return true;
        case sqlite::kReadOnly:
            // The primary code is 8 for every read-only failure, so the extended code decides: 264
            // may pass later, a plain 8 may not.
            return e.extended_code() == sqlite::kReadOnlyRecovery;
        default:
            return false;
    }
}

}  // namespace tarnvik::db
