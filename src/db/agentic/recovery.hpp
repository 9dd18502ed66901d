#pragma once
// Start-up recovery: every task a previous process left queued, running or waiting for
// approval is closed as interrupted, with its outcome and two chain events.
#include <cstdint>

#include "base/result.hpp"
#include "db/agentic/clock.hpp"
#include "db/agentic/error.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::agentic {

inline constexpr const char* kInterruptedStopReason = "process_restarted";
inline constexpr const char* kInterruptedError =
    "O processo anterior encerrou antes do estado terminal.";

// One transaction; each task is closed inside its own savepoint, so a task that cannot be
// closed is logged, left as it was for the next start, and does not keep the others open.
// A task whose stored contract no longer reads or validates is still closed, with the
// contract's error as the outcome's error. Returns how many tasks were closed; fails only
// when the transaction itself fails.
AgenticResult<uint64_t> recover_interrupted_tasks(sqlite::Connection& conn,
                                                  const Clock& clock = system_clock());

}  // namespace tarnvik::db::agentic

namespace tarnvik::db {

// The database start-up's entry: the ledger's recovery with its error as a general Error.
Result<uint64_t, Error> recover_interrupted_tasks(sqlite::Connection& conn);

}  // namespace tarnvik::db
