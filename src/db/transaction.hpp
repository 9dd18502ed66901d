#pragma once
// A transaction on a pooled connection, for callers outside the database code: the
// database's one transaction guard (BEGIN DEFERRED, COMMIT when the body succeeds, else
// ROLLBACK).
#include <utility>

#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {

// Runs `body()` in one transaction on `conn` and returns its Result; a failing body rolls
// back, and a failed begin or commit comes back as the body's error type (built from the
// database error, or from its text).
template <class F>
auto in_transaction(DbConn& conn, F&& body) -> decltype(body()) {
    return sqlite::in_transaction(raw_connection(conn), std::forward<F>(body));
}

}  // namespace tarnvik::db
