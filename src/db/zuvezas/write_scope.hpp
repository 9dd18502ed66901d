#pragma once
// The write guard of the memory store: the database's one transaction guard
// (sqlite::Transaction::begin_or_nest) under the savepoint name "zuveza_write", with the
// store's error type. "BEGIN IMMEDIATE" … "COMMIT" on a connection without an open
// transaction (a scope that reads before it writes waits for another writer instead of
// failing busy), a SAVEPOINT inside a caller's, so a store operation is all-or-nothing either
// way. Dropped without commit(), it rolls its own part back.
#include <utility>

#include "db/error.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::zuvezas {

class WriteScope {
  public:
    static DbResult<WriteScope> begin(sqlite::Connection& conn);

    DbStatus commit();
    bool nested() const { return tx_.nested(); }

  private:
    explicit WriteScope(sqlite::Transaction tx) : tx_(std::move(tx)) {}
    sqlite::Transaction tx_;
};

}  // namespace tarnvik::db::zuvezas
