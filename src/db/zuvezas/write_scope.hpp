#pragma once
// The write guard of the memory store: "BEGIN DEFERRED" … "COMMIT" on a connection without
// an open transaction, a SAVEPOINT inside a caller's transaction, so a store operation is
// all-or-nothing either way. Dropped without commit(), it rolls its own part back.
#include "db/error.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::zuvezas {

class WriteScope {
  public:
    static DbResult<WriteScope> begin(sqlite::Connection& conn);

    WriteScope(WriteScope&& o) noexcept;
    WriteScope& operator=(WriteScope&&) = delete;
    WriteScope(const WriteScope&) = delete;
    ~WriteScope();

    DbStatus commit();
    bool nested() const { return nested_; }

  private:
    WriteScope(sqlite::Connection* c, bool nested) : conn_(c), nested_(nested) {}
    sqlite::Connection* conn_ = nullptr;
    bool nested_ = false;
};

}  // namespace tarnvik::db::zuvezas
