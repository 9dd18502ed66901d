#pragma once
// The database error: SQLite's result code and message for failures of a statement, or a
// text of the pool or of the file system, optionally over the Error that caused it (the
// ledger's error when recovery fails). Its display text is the message alone.
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db {

enum class DbErrorKind : uint8_t {
    Sqlite,   // a statement or open failed: code and message are SQLite's
    Pool,     // the pool could not hand out a connection
    Io,       // a file-system step (path, protection) failed
    Cause,    // another subsystem's error, kept as the cause
    Invalid,  // a value the store refuses before any statement runs
};

class DbError {
  public:
    DbError();
    // Implicit: a wrapper error propagates with TARNVIK_TRY into DbResult functions.
    DbError(const sqlite::SqliteError& e);  // NOLINT

    // An error of SQLite's kind with our own message, e.g. the schema-version refusal.
    static DbError sqlite(int code, std::string message);
    // A query that had to find a row found none: "Query returned no rows".
    static DbError no_rows();
    static DbError pool(std::string message);
    static DbError io(std::string message);
    static DbError caused_by(std::string message, Error cause);
    static DbError invalid(std::string message);

    DbErrorKind kind() const { return kind_; }
    // SQLite's primary result code (sqlite::kError for errors that are not SQLite's).
    int code() const { return code_; }
    int extended_code() const { return extended_code_; }
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The display text: the message.
    const std::string& display() const { return message_; }

    // As a general Error: the message over the cause chain.
    Error to_error() const;

  private:
    DbErrorKind kind_ = DbErrorKind::Sqlite;
    int code_;  // both SQLite's generic error unless set
    int extended_code_;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

// Whether the same write may pass when tried again later: the file busy or locked by
// another connection, a full disk, an I/O error, memory or a lock race of the moment, a
// write-ahead log another connection is still recovering, a pool that handed out no
// connection. A constraint, a refused value, a misuse, a read-only or corrupt file, a
// failed file-system step and every other error stay as they are until someone changes
// something.
bool may_pass_later(const DbError& e);

template <class T>
using DbResult = Result<T, DbError>;
using DbStatus = Result<void, DbError>;

}  // namespace tarnvik::db
