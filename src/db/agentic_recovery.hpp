#pragma once
// Closing of agentic tasks that a previous process left open. Takes a bare wrapper
// connection so the ledger module can provide it without depending on the pool.
#include <cstdint>

#include "base/result.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db {

// Inside one "BEGIN DEFERRED" ... "COMMIT" transaction, closes every task whose state is
// 'queued', 'running' or 'waiting_approval'; returns how many it closed.
Result<uint64_t, Error> recover_interrupted_tasks(sqlite::Connection& conn);

}  // namespace tarnvik::db
