#pragma once
// The one-time preparation of the database at start-up.
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db {

// On one connection, without a surrounding transaction: `check_database_is_ours` (a
// refused file is left unchanged, no side file made), "PRAGMA journal_mode = WAL;",
// mode 0600 on any side file of the database, `migrate_schema`, the late `family` column
// of zuveza_embeddings, then `recover_interrupted_tasks` (a warning names how many tasks
// it closed, when any). The first failing step's error is returned; earlier steps stay.
DbStatus open_database(sqlite::Connection& conn);
DbStatus open_database(DbConn& conn);

}  // namespace tarnvik::db
