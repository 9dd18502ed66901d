#pragma once
// A write transaction on a pooled connection, for callers outside the database code: the
// database's one transaction guard (BEGIN IMMEDIATE, COMMIT when the body succeeds, else
// ROLLBACK), held here without its type so that this header needs none of the wrapper.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db {

namespace detail {

// The guard over the pooled connection: begin() is "BEGIN IMMEDIATE" (it waits for another
// writer's lock within the busy timeout); commit() is "COMMIT" and rolls back when it fails;
// a guard dropped unfinished rolls back. A failure is SQLite's, as a DbError.
class PooledTransaction {
  public:
    static DbResult<PooledTransaction> begin(DbConn& conn);
    DbStatus commit();

    PooledTransaction(PooledTransaction&&) noexcept;
    PooledTransaction& operator=(PooledTransaction&&) = delete;
    PooledTransaction(const PooledTransaction&) = delete;
    ~PooledTransaction();

  private:
    struct Guard;
    explicit PooledTransaction(std::unique_ptr<Guard> guard);
    std::unique_ptr<Guard> guard_;
};

// A failed begin or commit as the body's error type E: a DbError as it is, E's own
// constructor from a DbError when it has one, else E from the error's text.
template <class E>
E transaction_error_as(DbError e) {
    if constexpr (std::is_constructible_v<E, DbError>) {
        return E(std::move(e));
    } else {
        return E(std::string(e.message()));
    }
}

}  // namespace detail

// Runs `body()` in one transaction on `conn` and returns its Result; a failing body rolls
// back, and a failed begin or commit comes back as the body's error type (built from the
// database error, or from its text).
template <class F>
auto in_transaction(DbConn& conn, F&& body) -> decltype(body()) {
    using R = decltype(body());
    using E = typename R::error_type;
    auto tx = detail::PooledTransaction::begin(conn);
    if (!tx) return Err(detail::transaction_error_as<E>(std::move(tx).error()));
    R r = body();
    if (!r) return r;  // the guard rolls back
    if (auto c = tx->commit(); !c)
        return Err(detail::transaction_error_as<E>(std::move(c).error()));
    return r;
}

}  // namespace tarnvik::db
