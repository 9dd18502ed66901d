#include "db/zuvezas/write_scope.hpp"

#include <utility>

namespace tarnvik::db::zuvezas {

DbResult<WriteScope> WriteScope::begin(sqlite::Connection& conn) {
    if (conn.in_transaction()) {
        TARNVIK_TRY(conn.exec_batch("SAVEPOINT zuveza_write"));
        return WriteScope(&conn, true);
    }
    TARNVIK_TRY(conn.exec_batch("BEGIN DEFERRED"));
    return WriteScope(&conn, false);
}

WriteScope::WriteScope(WriteScope&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)), nested_(o.nested_) {}

WriteScope::~WriteScope() {
    if (!conn_) return;
    if (nested_) {
        (void)conn_->exec_batch("ROLLBACK TO zuveza_write; RELEASE zuveza_write");
    } else if (conn_->in_transaction()) {
        (void)conn_->exec_batch("ROLLBACK");
    }
}

DbStatus WriteScope::commit() {
    sqlite::Connection* c = std::exchange(conn_, nullptr);
    if (!c) return {};
    auto r = c->exec_batch(nested_ ? "RELEASE zuveza_write" : "COMMIT");
    if (!r) {
        // A failed COMMIT can leave the transaction open; never leave it holding the lock.
        if (nested_) {
            (void)c->exec_batch("ROLLBACK TO zuveza_write; RELEASE zuveza_write");
        } else if (c->in_transaction()) {
            (void)c->exec_batch("ROLLBACK");
        }
        return Err(DbError(r.error()));
    }
    return {};
}

}  // namespace tarnvik::db::zuvezas
