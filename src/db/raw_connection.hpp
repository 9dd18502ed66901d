#pragma once
// The wrapper connection under a pooled one. Only the database code reaches it (the module
// checker keeps this header, like db/sqlite, inside src/db); everything else calls the
// typed functions of the db modules on a DbConn. Tests of the database may read the file
// through it.
#include "db/pool.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {

namespace detail {
struct RawConnection {
    static sqlite::Connection& of(DbConn& conn) { return conn.sqlite(); }
};
}  // namespace detail

inline sqlite::Connection& raw_connection(DbConn& conn) {
    return detail::RawConnection::of(conn);
}

}  // namespace tarnvik::db
