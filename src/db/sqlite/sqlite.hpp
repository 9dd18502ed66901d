#pragma once
// A thin RAII layer over SQLite's C API: a connection, a prepared statement with positional
// binds and typed column reads, and a transaction guard. Errors are values that keep
// SQLite's result code and message. sqlite3.h stays inside sqlite.cpp.
//
// A Connection is opened without SQLite's own mutex: one thread uses it at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnvik::db::sqlite {

// SQLite's primary result codes that callers test for.
inline constexpr int kOk = 0;
inline constexpr int kError = 1;
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;
inline constexpr int kCantOpen = 14;
inline constexpr int kConstraint = 19;
inline constexpr int kMisuse = 21;
inline constexpr int kReadOnly = 8;
inline constexpr int kCorrupt = 11;
inline constexpr int kFull = 13;
inline constexpr int kPerm = 3;
inline constexpr int kAuth = 23;
inline constexpr int kNotADb = 26;
inline constexpr int kNoMem = 7;
inline constexpr int kIoErr = 10;
inline constexpr int kProtocol = 15;
// The extended code of a read-only refusal while a write-ahead log waits for recovery.
inline constexpr int kReadOnlyRecovery = kReadOnly | (1 << 8);

// Open flags, with SQLite's values (checked against sqlite3.h in sqlite.cpp).
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenMemory = 0x00000080;
inline constexpr int kOpenNoMutex = 0x00008000;
inline constexpr int kOpenNoFollow = 0x01000000;

struct SqliteError {
    int code = kError;           // primary result code
    int extended_code = kError;  // extended result code
    std::string message;         // SQLite's own text (or ours for misuse of this wrapper)

    const std::string& display() const { return message; }
};

// The one error of a query that was expected to find a row and found none.
inline constexpr const char* kNoRowsMessage = "Query returned no rows";
inline SqliteError no_rows_error() {
    return SqliteError{kError, kError, kNoRowsMessage};
}

template <class T>
using SqlResult = Result<T, SqliteError>;
using SqlStatus = Result<void, SqliteError>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// Bytes to bind as a BLOB (text binds take any string-like value).
struct Blob {
    std::string_view bytes;
};

class Statement {
  public:
    Statement() = default;
    Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // ?N parameters are numbered from 1.
    SqlStatus bind_null(int index);
    SqlStatus bind_int64(int index, int64_t v);
    SqlStatus bind_double(int index, double v);
    SqlStatus bind_text(int index, std::string_view v);
    SqlStatus bind_blob(int index, std::string_view bytes);

    // One overload set for every value kind: integers, floats, texts, Blob, std::nullopt,
    // nullptr and std::optional of those (none binds NULL).
    template <class T>
    SqlStatus bind(int index, const T& v);

    // Binds ?1, ?2, ... in order.
    template <class... A>
    SqlStatus bind_all(const A&... args) {
        SqlStatus st;
        int i = 0;
        ((st.ok() ? (void)(st = bind(++i, args)) : void()), ...);
        return st;
    }

    // One step: true when a row is ready, false when the statement is done.
    SqlResult<bool> step();

    // Steps to the end, ignoring rows; returns the rows changed by this statement.
    SqlResult<int64_t> run();

    SqlStatus reset();
    void clear_bindings();

    int column_count() const;
    std::string column_name(int col) const;
    ColumnType column_type(int col) const;
    int64_t column_int64(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;  // NULL reads as ""
    std::string column_blob(int col) const;
    std::optional<std::string> column_optional_text(int col) const;  // NULL reads as none
    std::optional<int64_t> column_optional_int64(int col) const;

  private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
  public:
    // Opens `path` with `flags` (kOpen*). On failure the error carries SQLite's code; a
    // refused open names the path.
    static SqlResult<Connection> open(const std::filesystem::path& path, int flags);

    Connection() = default;
    Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    explicit operator bool() const { return db_ != nullptr; }

    // Runs every statement of `sql` in order; the first error stops the batch.
    SqlStatus exec_batch(std::string_view sql);

    // Prepares exactly one statement; text after it (other than whitespace and comments)
    // is refused, so a constant can never smuggle a second statement.
    SqlResult<Statement> prepare(std::string_view sql);

    // Prepares, binds ?1.. in order and runs to the end; returns the rows changed.
    template <class... A>
    SqlResult<int64_t> execute(std::string_view sql, const A&... args) {
        auto st = prepare(sql);
        if (!st) return Err(std::move(st).error());
        auto b = st->bind_all(args...);
        if (!b) return Err(std::move(b).error());
        return st->run();
    }

    // How long a statement waits on another connection's lock before failing busy.
    void set_busy_timeout(int milliseconds);

    int64_t changes() const;
    int64_t last_insert_rowid() const;
    // True while an explicit transaction is open.
    bool in_transaction() const;
    // The file of the "main" database; empty for a temporary or in-memory one.
    std::string main_filename() const;
    SqliteError last_error() const;

    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// What a transaction does to the file. A writer begins "BEGIN IMMEDIATE": it takes the
// write lock at once, so another connection's lock makes it wait the busy timeout. One that
// began deferred and read first would get SQLITE_BUSY at its first write without waiting
// (SQLite does not wait to upgrade a read, nor can a stale snapshot write). A reader begins
// "BEGIN DEFERRED": a snapshot that never holds the write lock.
enum class TxAccess { Write, Read };

// The one transaction guard of the database code. begin(): "BEGIN IMMEDIATE", or "BEGIN
// DEFERRED" for a reader (refused inside an open transaction). begin_or_nest(): the same on a
// connection without an open transaction, else "SAVEPOINT <name>" inside the caller's.
// commit() ends it ("COMMIT" or "RELEASE"); a failed commit, rollback() or a guard dropped
// unfinished rolls back its own part, so a failed commit never leaves the connection holding
// a lock.
class Transaction {
  public:
    static SqlResult<Transaction> begin(Connection& conn, TxAccess access = TxAccess::Write);
    // `savepoint` is a constant name of letters and '_'.
    static SqlResult<Transaction> begin_or_nest(Connection& conn, std::string_view savepoint,
                                                TxAccess access = TxAccess::Write);

    Transaction(Transaction&& o) noexcept
        : conn_(std::exchange(o.conn_, nullptr)), savepoint_(std::move(o.savepoint_)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    SqlStatus commit();
    SqlStatus rollback();
    // True when this guard is a savepoint inside a caller's transaction.
    bool nested() const { return !savepoint_.empty(); }

  private:
    Transaction(Connection* c, std::string savepoint)
        : conn_(c), savepoint_(std::move(savepoint)) {}
    Connection* conn_ = nullptr;
    std::string savepoint_;  // empty for a whole transaction
};

// How an error of this layer becomes a caller's error type E: E's own constructor from a
// SqliteError when it has one, else its constructor from the message text.
template <class E>
E error_as(SqliteError e) {
    if constexpr (std::is_constructible_v<E, SqliteError>) {
        return E(std::move(e));
    } else {
        return E(std::move(e.message));
    }
}

// Runs `body()` inside a write Transaction::begin() and commits when it succeeds. `body` returns a
// Result; its error, a failed begin or a failed commit rolls the transaction back and is
// returned (SQLite's errors converted with error_as).
template <class F>
auto in_transaction(Connection& conn, F&& body) -> decltype(body()) {
    using R = decltype(body());
    using E = typename R::error_type;
    auto tx = Transaction::begin(conn);
    if (!tx) return Err(error_as<E>(std::move(tx).error()));
    R r = body();
    if (!r) return r;  // the guard rolls back
    if (auto c = tx->commit(); !c) return Err(error_as<E>(std::move(c).error()));
    return r;
}

// The one row-reading helper: steps `st` to its end and calls `on_row(st)` for each row.
// `on_row` returns void (read every row), bool (false stops early, without error) or a
// Result<void, E> / Result<bool, E> (an error stops and is returned). A failed step stops
// and returns SQLite's error; rows already handed over stay handed over.
template <class F>
auto for_each_row(Statement& st, F&& on_row);

// Every row of `st` through `map(st)`, which returns a T or a Result<T, E>; the first
// failing step or mapping is returned instead.
template <class F>
auto read_rows(Statement& st, F&& map);

// The version of the SQLite library in use, e.g. "3.40.1".
std::string library_version();

// --- template definitions ---------------------------------------------------------------

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};
}  // namespace detail

template <class F>
auto for_each_row(Statement& st, F&& on_row) {
    using R = std::invoke_result_t<F&, Statement&>;
    if constexpr (detail::IsResult<R>::value) {
        using E = typename R::error_type;
        for (;;) {
            auto more = st.step();
            if (!more) return Result<void, E>(Err(error_as<E>(std::move(more).error())));
            if (!*more) return Result<void, E>();
            auto r = on_row(st);
            if (!r) return Result<void, E>(Err(std::move(r).error()));
            if constexpr (std::is_same_v<typename R::value_type, bool>) {
                if (!r.value()) return Result<void, E>();
            }
        }
    } else {
        for (;;) {
            auto more = st.step();
            if (!more) return SqlStatus(Err(std::move(more).error()));
            if (!*more) return SqlStatus();
            if constexpr (std::is_same_v<R, bool>) {
                if (!on_row(st)) return SqlStatus();
            } else {
                on_row(st);
            }
        }
    }
}

template <class F>
auto read_rows(Statement& st, F&& map) {
    using R = std::invoke_result_t<F&, Statement&>;
    if constexpr (detail::IsResult<R>::value) {
        using T = typename R::value_type;
        using E = typename R::error_type;
        std::vector<T> out;
        auto done = for_each_row(st, [&](Statement& s) -> Result<void, E> {
            auto v = map(s);
            if (!v) return Err(std::move(v).error());
            out.push_back(std::move(v).value());
            return {};
        });
        if (!done) return Result<std::vector<T>, E>(Err(std::move(done).error()));
        return Result<std::vector<T>, E>(std::move(out));
    } else {
        std::vector<R> out;
        auto done = for_each_row(st, [&](Statement& s) { out.push_back(map(s)); });
        if (!done) return SqlResult<std::vector<R>>(Err(std::move(done).error()));
        return SqlResult<std::vector<R>>(std::move(out));
    }
}

template <class T>
SqlStatus Statement::bind(int index, const T& v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, std::nullopt_t> || std::is_same_v<U, std::nullptr_t>) {
        return bind_null(index);
    } else if constexpr (detail::IsOptional<U>::value) {
        if (!v) return bind_null(index);
        return bind(index, *v);
    } else if constexpr (std::is_same_v<U, bool>) {
        return bind_int64(index, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(int64_t)) {
            if (v > static_cast<U>(INT64_MAX)) {
                return Err(SqliteError{kMisuse, kMisuse, "integer too large for SQLite"});
            }
        }
        return bind_int64(index, static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
        return bind_double(index, static_cast<double>(v));
    } else if constexpr (std::is_same_v<U, Blob>) {
        return bind_blob(index, v.bytes);
    } else {
        static_assert(std::is_convertible_v<const T&, std::string_view>, "unsupported bind type");
        return bind_text(index, std::string_view(v));
    }
}

}  // namespace tarnvik::db::sqlite
