// Stand-in for the ledger's recovery until the agentic ledger module provides it: closing
// a task needs the ledger's outcome and hash-chained event records, which live there. It
// runs its transaction, closes nothing, and says so when open tasks are waiting.
#include <fmt/format.h>

#include "db/agentic_recovery.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db {
namespace {
constexpr const char* kCountOpenTasks =
    "SELECT COUNT(*) FROM agentic_task_state WHERE status IN ('queued', 'running', "
    "'waiting_approval')";
}

Result<uint64_t, Error> recover_interrupted_tasks(sqlite::Connection& conn) {
    auto fail = [](const sqlite::SqliteError& e) { return Err(Error(e.display())); };
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto st = conn.prepare(kCountOpenTasks);
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    const int64_t open = *row ? st->column_int64(0) : 0;
    st = sqlite::Statement();
    if (auto c = tx->commit(); !c) return fail(c.error());
    if (open > 0) {
        log::warn(log::targets::kDb, "tarefas agênticas abertas aguardam a recuperação do ledger",
                  {log::num("open", open)});
    }
    return uint64_t{0};
}

}  // namespace tarnvik::db
