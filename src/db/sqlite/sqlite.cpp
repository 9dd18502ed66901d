/*
 * Turns calls to SQLite's C API into values and errors that own their resources. A Connection
 * prepares a Statement, which is bound, stepped and read column by column; a Transaction drives
 * its Connection through exec_batch with plain SQL. Failures reported by SQLite pass through
 * error_of, which reads the message kept in the connection handle, so it has to run before another
 * call on that handle. Statements and transactions hold plain pointers to their connection, so
 * they are meant to be finished before it goes away.
 */
#include "db/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>

namespace tarnvik::db::sqlite {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kOpenUri == SQLITE_OPEN_URI);
static_assert(kOpenMemory == SQLITE_OPEN_MEMORY);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(kOpenNoFollow == SQLITE_OPEN_NOFOLLOW);
static_assert(kError == SQLITE_ERROR && kBusy == SQLITE_BUSY && kCantOpen == SQLITE_CANTOPEN &&
              kConstraint == SQLITE_CONSTRAINT && kMisuse == SQLITE_MISUSE);
static_assert(kLocked == SQLITE_LOCKED && kFull == SQLITE_FULL);
// kReadOnlyRecovery is 8 | 256 = 264, an extended code: compare it with extended_code, since code
// is masked to its low byte and would hold 8.
static_assert(kNoMem == SQLITE_NOMEM && kIoErr == SQLITE_IOERR && kProtocol == SQLITE_PROTOCOL &&
              kReadOnlyRecovery == SQLITE_READONLY_RECOVERY);
static_assert(kReadOnly == SQLITE_READONLY && kCorrupt == SQLITE_CORRUPT && kPerm == SQLITE_PERM &&
              kAuth == SQLITE_AUTH && kNotADb == SQLITE_NOTADB);

namespace {

// Starts from the generic text for rc, then prefers the handle's more exact code and message. With
// rc 5 and a handle code of 517, both low bytes are 5, so extended_code becomes 517 and code stays
// 5. A null db keeps the generic text.
SqliteError error_of(sqlite3* db, int rc) {
    SqliteError e;
    e.extended_code = rc;
    e.message = sqlite3_errstr(rc);
    if (db != nullptr) {
        // The handle's message belongs to this failure only when its code matches.
        int ext = sqlite3_extended_errcode(db);
        if ((ext & 0xff) == (rc & 0xff)) {
            e.extended_code = ext;
            e.message = sqlite3_errmsg(db);
        }
    }
    e.code = e.extended_code & 0xff;
    return e;
}

SqliteError misuse(std::string text) {
    return SqliteError{kMisuse, kMisuse, std::move(text)};
}

// True when `rest` holds only whitespace and SQL comments.
bool only_trivia(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size()) {
        char c = rest[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (rest.substr(i, 2) == "--") {
            auto nl = rest.find('\n', i);
            // A line comment without a newline runs to the end of the text, so nothing can follow
            // it.
            if (nl == std::string_view::npos) return true;
            i = nl + 1;
        } else if (rest.substr(i, 2) == "/*") {
            auto end = rest.find("*/", i + 2);
            if (end == std::string_view::npos) return true;
            i = end + 2;
        } else {
            // Anything else counts as code, a further ';' included.
            return false;
        }
    }
    return true;
}

}  // namespace

// --- Statement ---------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far is finalized first, or its handle would leak; the
        // self-assignment test keeps this from destroying the one being moved.
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        db_ = o.db_;
        stmt_ = std::exchange(o.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Expands to the whole body of a bind method and returns from it in every branch. The call is
// evaluated only after the null check. SQLite refuses a bind on a statement that has been stepped
// and not reset.
#define TARNVIK_BIND(call)                                                      \
    do {                                                                        \
        if (stmt_ == nullptr) return Err(misuse("bind on an empty statement")); \
        int rc = (call);                                                        \
        if (rc != SQLITE_OK) return Err(error_of(db_, rc));                     \
        return {};                                                              \
    } while (0)

SqlStatus Statement::bind_null(int index) {
    TARNVIK_BIND(sqlite3_bind_null(stmt_, index));
}
SqlStatus Statement::bind_int64(int index, int64_t v) {
    TARNVIK_BIND(sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(v)));
}
SqlStatus Statement::bind_double(int index, double v) {
    TARNVIK_BIND(sqlite3_bind_double(stmt_, index, v));
}
SqlStatus Statement::bind_text(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's view may end
    // right after it.
    TARNVIK_BIND(sqlite3_bind_text64(stmt_, index, v.data(), static_cast<sqlite3_uint64>(v.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8));
}
SqlStatus Statement::bind_blob(int index, std::string_view bytes) {
    TARNVIK_BIND(sqlite3_bind_blob64(stmt_, index, bytes.data(),
                                     static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT));
}
#undef TARNVIK_BIND

SqlResult<bool> Statement::step() {
    if (stmt_ == nullptr) return Err(misuse("step on an empty statement"));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    SqliteError e = error_of(db_, rc);
    // Resetting after the error is captured lets the statement be run again and stops it from
    // holding locks. A later reset() then does not report the same failure a second time.
    sqlite3_reset(stmt_);
    return Err(std::move(e));
}

SqlResult<int64_t> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return Err(std::move(r).error());
        if (!*r) break;
    }
    // SQLite keeps this count per connection and updates it on INSERT, UPDATE and DELETE, so it is
    // meaningful after one of those.
    return static_cast<int64_t>(sqlite3_changes64(db_));
}

SqlStatus Statement::reset() {
    if (stmt_ == nullptr) return {};
    int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return Err(error_of(db_, rc));
    return {};
}

// A reset keeps the bound values; this sets them back to NULL, so a reused statement cannot carry
// over an old parameter.
void Statement::clear_bindings() {
    if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

std::string Statement::column_name(int col) const {
    const char* n = stmt_ ? sqlite3_column_name(stmt_, col) : nullptr;
    return n ? std::string(n) : std::string();
}

// Ask for the type before reading the value: a read that converts the column leaves its reported
// type undefined.
ColumnType Statement::column_type(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

int64_t Statement::column_int64(int col) const {
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

double Statement::column_double(int col) const {
    return sqlite3_column_double(stmt_, col);
}

std::string Statement::column_text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    // The length is taken after the text pointer because column_text may convert the value, and
    // the count must describe the converted bytes. Using it also keeps embedded NUL characters.
    int n = sqlite3_column_bytes(stmt_, col);
    if (p == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::string Statement::column_blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
    // empty string.
    if (p == nullptr) return std::string();
    return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Statement::column_optional_text(int col) const {
    if (column_type(col) == ColumnType::Null) return std::nullopt;
    return column_text(col);
}

std::optional<int64_t> Statement::column_optional_int64(int col) const {
    if (column_type(col) == ColumnType::Null) return std::nullopt;
    return column_int64(col);
}

// --- Connection --------------------------------------------------------------------------

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually hands back a handle even when the open fails. It holds the message, so the
    // error is built first and the handle closed afterwards; closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        SqliteError e = error_of(db, rc);
        if (e.extended_code == SQLITE_CANTOPEN_SYMLINK) {
            // SQLite's own text ("unable to open database file") does not say why.
            e.message = fmt::format("o arquivo do banco é um link simbólico, que não é seguido: {}",
                                    path.string());
        } else if (e.code == SQLITE_CANTOPEN) {
            e.message = fmt::format("{}: {}", e.message, path.string());
        }
        sqlite3_close_v2(db);
        return Err(std::move(e));
    }
    // From here on calls return extended codes directly, which is why error_of compares only the
    // low bytes.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // close_v2 puts off the real close until the remaining statements are finalized, so a
    // Statement destroyed later still finalizes properly.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlStatus Connection::exec_batch(std::string_view sql) {
    if (db_ == nullptr) return Err(misuse("exec on a closed connection"));
    // sqlite3_exec needs a terminated string, which a view does not promise. Statements that ran
    // before a failing one keep their effect unless a surrounding transaction is rolled back.
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Err(error_of(db_, rc));
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    if (db_ == nullptr) return Err(misuse("prepare on a closed connection"));
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        SqliteError e = error_of(db_, rc);
        sqlite3_finalize(stmt);
        return Err(std::move(e));
    }
    // Owned from here on, so the refusals below finalize the statement on return.
    Statement out(db_, stmt);
    // Text that is empty or only comments prepares without error but yields no statement.
    if (stmt == nullptr) return Err(misuse("empty SQL statement"));
    if (tail != nullptr) {
        // For "SELECT 1; -- x" the tail starts at 9 and the rest is trivia, so it is accepted;
        // "SELECT 1; SELECT 2" is refused.
        size_t used = static_cast<size_t>(tail - sql.data());
        if (used < sql.size() && !only_trivia(sql.substr(used))) {
            return Err(misuse("more than one SQL statement in one prepared text"));
        }
    }
    return out;
}

void Connection::set_busy_timeout(int milliseconds) {
    if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

int64_t Connection::changes() const {
    return static_cast<int64_t>(sqlite3_changes64(db_));
}

int64_t Connection::last_insert_rowid() const {
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

bool Connection::in_transaction() const {
    // Autocommit is off while a transaction is open. SQLite can turn it back on by itself when a
    // severe error makes it roll back.
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::string Connection::main_filename() const {
    const char* f = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return f ? std::string(f) : std::string();
}

SqliteError Connection::last_error() const {
    return error_of(db_, db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE);
}

// --- Transaction -------------------------------------------------------------------------

SqlResult<Transaction> Transaction::begin(Connection& conn, TxAccess access) {
    auto r = conn.exec_batch(access == TxAccess::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!r) return Err(std::move(r).error());
    // The guard keeps the connection's address, so the Connection must neither move nor end before
    // the guard does.
    return Transaction(&conn, std::string());
}

SqlResult<Transaction> Transaction::begin_or_nest(Connection& conn, std::string_view savepoint,
                                                  TxAccess access) {
    // access matters only on this path; a savepoint works under whatever lock the caller's
    // transaction has.
    if (!conn.in_transaction()) return begin(conn, access);
    // The name is joined into the SQL text, as identifiers cannot be bound, so "step_two" passes
    // and "step2" does not. An empty name is refused because an empty savepoint_ marks a whole
    // transaction.
    const bool plain =
        !savepoint.empty() && std::all_of(savepoint.begin(), savepoint.end(), [](char c) {
            return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (!plain) return Err(misuse("a savepoint name must be letters and '_'"));
    std::string name(savepoint);
    auto r = conn.exec_batch("SAVEPOINT " + name);
    if (!r) return Err(std::move(r).error());
    return Transaction(&conn, std::move(name));
}

Transaction::~Transaction() {
    (void)rollback();
}

SqlStatus Transaction::rollback() {
    // Clearing conn_ first makes a second rollback, or the destructor after one, do nothing.
    Connection* c = std::exchange(conn_, nullptr);
    if (c == nullptr) return {};
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE then removes
    // it.
    if (!savepoint_.empty())
        return c->exec_batch("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
    // SQLite may already have rolled back after a severe error, and a ROLLBACK without a
    // transaction would itself fail.
    if (c->in_transaction()) return c->exec_batch("ROLLBACK");
    return {};
}

SqlStatus Transaction::commit() {
    if (conn_ == nullptr) return Err(misuse("commit of a finished transaction"));
    auto r =
        conn_->exec_batch(savepoint_.empty() ? std::string("COMMIT") : "RELEASE " + savepoint_);
    // A COMMIT refused as busy leaves the transaction open, so it is rolled back here, and the
    // caller gets the commit's error rather than the rollback's.
    if (!r) {
        (void)rollback();
        return r;
    }
    // Stops the destructor from rolling back. After a RELEASE the changes belong to the enclosing
    // transaction, which can still undo them.
    conn_ = nullptr;
    return {};
}

std::string library_version() {
    return sqlite3_libversion();
}

}  // namespace tarnvik::db::sqlite
