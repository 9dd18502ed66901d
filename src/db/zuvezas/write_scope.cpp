/*
 * Opens and commits the store's transaction guard, converting a failure of either step into
 * DbError; the returned scope owns the guard.
 */
#include "db/zuvezas/write_scope.hpp"

namespace tarnvik::db::zuvezas {

DbResult<WriteScope> WriteScope::begin(sqlite::Connection& conn) {
    auto tx = sqlite::Transaction::begin_or_nest(conn, "zuveza_write");
    if (!tx) return Err(DbError(tx.error()));
    return WriteScope(std::move(*tx));
}

DbStatus WriteScope::commit() {
    if (auto r = tx_.commit(); !r) return Err(DbError(r.error()));
    return {};
}

}  // namespace tarnvik::db::zuvezas
