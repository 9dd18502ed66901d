/*
 * Keeps a sqlite::Transaction behind a pointer and turns its errors into DbError.
 */
#include "db/transaction.hpp"

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::detail {

struct PooledTransaction::Guard {
    sqlite::Transaction tx;
};

DbResult<PooledTransaction> PooledTransaction::begin(DbConn& conn) {
    auto tx = sqlite::Transaction::begin(raw_connection(conn));
    if (!tx) return Err(DbError(tx.error()));
    // The guard exists only once the transaction has begun, so a failed begin leaves nothing to
    // roll back.
    return PooledTransaction(std::make_unique<Guard>(Guard{std::move(tx).value()}));
}

DbStatus PooledTransaction::commit() {
    if (auto c = guard_->tx.commit(); !c) return Err(DbError(c.error()));
    return {};
}

PooledTransaction::PooledTransaction(std::unique_ptr<Guard> guard) : guard_(std::move(guard)) {}
// Defaulted here, where Guard is a complete type. A moved-from object holds no guard, so commit
// must not be called on it.
PooledTransaction::PooledTransaction(PooledTransaction&&) noexcept = default;
// Dropping the guard unfinished rolls back (sqlite::Transaction's own destructor).
PooledTransaction::~PooledTransaction() = default;

}  // namespace tarnvik::db::detail
