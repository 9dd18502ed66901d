#pragma once
// The wrapper side of the pool: the connection under a pooled one, the flags the pool opens
// its connections with and the settings batch each runs first. Only the database code
// reaches it (the module checker keeps this header, like db/sqlite, inside src/db, and no
// public header of the database may include it); everything else calls the typed functions
// of the db modules on a DbConn. Tests of the database may read the file through it.
#include "db/pool.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {

// How the pool opens its connections (tests and benchmarks open their own the same way).
inline constexpr int kPoolOpenFlags = sqlite::kOpenReadWrite | sqlite::kOpenCreate |
                                      sqlite::kOpenUri | sqlite::kOpenNoMutex |
                                      sqlite::kOpenNoFollow;

// The per-connection settings, one batch, in this order: synchronous NORMAL, foreign keys
// on, trusted_schema off, secure_delete on, temp_store MEMORY, busy_timeout 5000.
//
// Older SQLite releases (3.40 among them) do not mark FTS5 tables innocuous, so with
// trusted_schema off the memory full-text triggers cannot run at all. On such a library
// (found by a one-time probe) the batch sets trusted_schema on instead; the database file
// itself is private (mode 0600).
sqlite::SqlStatus sqlite_connection_init(sqlite::Connection& conn);
// Whether this process's SQLite needs trusted_schema on for FTS5 triggers (probed once).
bool sqlite_needs_trusted_schema_for_fts5();

namespace detail {
struct RawConnection {
    static sqlite::Connection& of(DbConn& conn) { return conn.sqlite(); }
};
}  // namespace detail

inline sqlite::Connection& raw_connection(DbConn& conn) {
    return detail::RawConnection::of(conn);
}

}  // namespace tarnvik::db
