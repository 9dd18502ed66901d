// The transaction guard (on a bare and on a pooled connection) and the row-reading helper
// on a real database file.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/transaction.hpp"
#include "db_fixture.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;

namespace {

// Gives each test one long-lived connection on a database file with four rows in t. As a member of
// the derived class, conn is destroyed before the tmp of the base class, so the connection goes
// before its directory object does.
class GuardAndRowsTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        conn = open();
        // Row 3 of kFailsAtThree fails while it is stepped: json() refuses malformed text.
        must_ok(conn.exec_batch(
                    "PRAGMA foreign_keys = ON;"
                    "CREATE TABLE t (x INTEGER);"
                    "INSERT INTO t VALUES (1), (2), (3), (4);"
                    "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                    "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
                    "DEFERRED)"),
                "schema");
    }
    sqlite::Connection open() {
        return must(sqlite::Connection::open(tmp / "t.sqlite", sqlite::kOpenReadWrite |
                                                                   sqlite::kOpenCreate |
                                                                   sqlite::kOpenNoMutex),
                    "open");
    }
    // The rows as another connection sees them: only what was committed.
    int64_t committed(const std::string& table) {
        // Opened afresh for each count and closed on return, so it holds no lock while the test
        // goes on. Counting through conn itself would include rows not yet committed.
        auto other = open();
        return query_int(other, "SELECT COUNT(*) FROM " + table);
    }
    sqlite::Connection conn;
};

constexpr const char* kAll = "SELECT x FROM t ORDER BY x";
// CASE evaluates json() just for x = 3, so rows 1 and 2 are handed out and the third step fails.
// Rowid order lets SQLite stream the rows; a query that had to sort first could fail before giving
// any.
constexpr const char* kFailsAtThree =
    "SELECT CASE WHEN x = 3 THEN json('{bad') ELSE x END FROM t ORDER BY rowid";

TEST_F(GuardAndRowsTest, ForEachRowReadsStopsEarlyAndStopsOnErrors) {
    using Mapper = std::function<Result<bool, std::string>(int64_t)>;
    struct Case {
        const char* name;
        const char* sql;
        // True asks for the next row, false stops without an error, and an error stops the reading
        // and becomes the result.
        Mapper on_row;
        // Includes the row at which the mapper stopped: with x < 2 it accepts 1 and stops at 2,
        // which gives {1, 2}. A row whose step fails never reaches the mapper.
        std::vector<int64_t> seen;
        std::optional<std::string> error;  // a part of the error text
    };
    const Case cases[] = {
        {"every row",
         kAll,
         [](int64_t) -> Result<bool, std::string> { return true; },
         {1, 2, 3, 4},
         std::nullopt},
        {"early stop",
         kAll,
         [](int64_t x) -> Result<bool, std::string> { return x < 2; },
         {1, 2},
         std::nullopt},
        {"mapper error",
         kAll,
         [](int64_t x) -> Result<bool, std::string> {
             if (x == 3) return Err(std::string("row three refused"));
             return true;
         },
         {1, 2, 3},
         "row three refused"},
        {"step error mid-rows",
         kFailsAtThree,
         [](int64_t) -> Result<bool, std::string> { return true; },
         {1, 2},
         "malformed JSON"},
    };
    for (const auto& c : cases) {
        auto st = must(conn.prepare(c.sql), c.name);
        std::vector<int64_t> seen;
        auto done = sqlite::for_each_row(st, [&](const sqlite::Statement& r) {
            // Recorded before the mapper decides, so the row that makes it stop or fail is in the
            // list too.
            seen.push_back(r.column_int64(0));
            return c.on_row(r.column_int64(0));
        });
        EXPECT_EQ(seen, c.seen) << c.name;
        // This must be an ASSERT, because the lines below read the error and are valid only if
        // there is one.
        ASSERT_EQ(done.ok(), !c.error.has_value()) << c.name;
        if (c.error) {
            EXPECT_NE(done.error().find(*c.error), std::string::npos) << done.error();
        }
    }

    // The plain forms: a void mapper reads every row, a bool one stops at false, and a step
    // error comes back as SQLite's own.
    auto st = must(conn.prepare(kAll), "all");
    int64_t sum = 0;
    must_ok(sqlite::for_each_row(st, [&](const sqlite::Statement& r) { sum += r.column_int64(0); }),
            "void");
    EXPECT_EQ(sum, 10);
    auto failing = must(conn.prepare(kFailsAtThree), "failing");
    // Counts the mapper's calls: rows 1 and 2 arrive, then the third step fails without a call.
    int rows = 0;
    auto stopped = sqlite::for_each_row(failing, [&](const sqlite::Statement&) {
        ++rows;
        return true;
    });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, sqlite::kError);
    EXPECT_EQ(rows, 2);
}

TEST_F(GuardAndRowsTest, ReadRowsGivesEveryRowOrTheFirstError) {
    auto all = must(conn.prepare(kAll), "all");
    auto read =
        sqlite::read_rows(all, [](const sqlite::Statement& r) { return r.column_int64(0); });
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, (std::vector<int64_t>{1, 2, 3, 4}));

    auto failing = must(conn.prepare(kFailsAtThree), "failing");
    auto broken =
        sqlite::read_rows(failing, [](const sqlite::Statement& r) { return r.column_int64(0); });
    // The result is either the rows or an error, so rows 1 and 2, read before the failure, are not
    // returned.
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().message.find("malformed JSON"), std::string::npos);

    auto again = must(conn.prepare(kAll), "again");
    auto refused =
        sqlite::read_rows(again, [](const sqlite::Statement& r) -> Result<int64_t, DbError> {
            // The mapper may fail as well: its error at row 2 ends the reading and comes back as
            // the result, here recognized by its message.
            if (r.column_int64(0) == 2) return Err(DbError::no_rows());
            return r.column_int64(0);
        });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(), sqlite::kNoRowsMessage);
}

TEST_F(GuardAndRowsTest, TheGuardCommitsRollsBackAndNests) {
    using Body = std::function<Result<int, std::string>()>;
    struct Case {
        const char* name;
        Body body;
        bool ok;
        // The cases run in order on one database, so the counts build on each other. SetUp leaves
        // 4 rows and the first commit makes 5. The two rollbacks keep 5, the nested case adds row
        // 8 but not row 9 and makes 6, and the refused begin adds nothing.
        int64_t kept;  // rows of t committed after the case
    };
    // Runs on conn, so the row belongs to whichever transaction or nested part is open at the time
    // of the call.
    auto insert = [&](int64_t x) { return conn.execute("INSERT INTO t VALUES (?1)", x).ok(); };
    const Case cases[] = {
        {"commit", [&]() -> Result<int, std::string> { return insert(5) ? 1 : 0; }, true, 5},
        {"rollback on error",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(6));
             return Err(std::string("refused"));
         },
         false, 5},
        {"a failed commit rolls back",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(7));
             // There is no parent 99, yet the insert succeeds because the check is deferred. The
             // body then returns a value, but the commit fails and row 7 must be undone with it.
             EXPECT_TRUE(conn.execute("INSERT INTO child VALUES (99)").ok());
             return 1;
         },
         false, 5},
        {"a nested part rolled back keeps the outer part",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(8));
             // A transaction is already open here, so this starts a nested part under the given
             // name. Rolling it back undoes row 9 alone; row 8 was inserted before it and is
             // committed with the outer part.
             auto inner = sqlite::Transaction::begin_or_nest(conn, "inner_part");
             EXPECT_TRUE(inner.ok() && inner->nested());
             EXPECT_TRUE(insert(9));
             EXPECT_TRUE(inner->rollback().ok());
             return 1;
         },
         true, 6},
        {"begin inside a transaction is refused",
         [&]() -> Result<int, std::string> {
             // Unlike begin_or_nest, begin does not nest: it returns an error. The body passes
             // that on, so the outer transaction rolls back as well.
             auto second = sqlite::Transaction::begin(conn);
             if (second) return 1;
             return Err(second.error().message);
         },
         false, 6},
    };
    for (const auto& c : cases) {
        auto r = sqlite::in_transaction(conn, c.body);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        // SQLite keeps a transaction open when COMMIT fails on a deferred foreign key. Without an
        // explicit rollback after such a failure, this check would fail and the next case could
        // not begin.
        EXPECT_FALSE(conn.in_transaction()) << c.name;
        EXPECT_EQ(committed("t"), c.kept) << c.name;
    }
    // The orphan row of the failed commit must be gone too, not just the row in t.
    EXPECT_EQ(committed("child"), 0);

    // Outside a transaction begin_or_nest is a whole transaction; dropped, it rolls back.
    {
        // The enclosing block ends the guard's life without a commit, so the checks after it see
        // the result of its destructor: row 10 is gone and the count is still 6.
        auto tx = must(sqlite::Transaction::begin_or_nest(conn, "whole"), "begin");
        EXPECT_FALSE(tx.nested());
        ASSERT_TRUE(insert(10));
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(committed("t"), 6);
    {
        auto outer = must(sqlite::Transaction::begin(conn), "outer");
        // SQL cannot take a savepoint name as a bound parameter, so a text with spaces has to be
        // turned down with an error. The outer guard is then dropped without a commit.
        EXPECT_FALSE(sqlite::Transaction::begin_or_nest(conn, "not a name").ok());
    }
}

// A writer's guard holds the write lock from its begin, so another writer is kept out (and
// this one waits for another's lock within its busy timeout, instead of failing busy at its
// first write after a read); a reader's guard reads without ever taking it.
TEST_F(GuardAndRowsTest, AWriteGuardTakesTheWriteLockAtBeginAndAReadGuardNever) {
    auto other = open();  // no busy wait: a held lock refuses it at once
    using Begin = std::function<sqlite::SqlResult<sqlite::Transaction>()>;
    struct Case {
        const char* name;
        // A function rather than a ready guard, so that each transaction starts in its own turn of
        // the loop. Guards made together on one connection would run into each other.
        Begin begin;
        bool holds_write_lock;
    };
    const Case cases[] = {
        {"begin", [&] { return sqlite::Transaction::begin(conn); }, true},
        {"begin_or_nest", [&] { return sqlite::Transaction::begin_or_nest(conn, "whole"); }, true},
        {"begin for a reader",
         [&] { return sqlite::Transaction::begin(conn, sqlite::TxAccess::Read); }, false},
        {"begin_or_nest for a reader",
         [&] { return sqlite::Transaction::begin_or_nest(conn, "whole", sqlite::TxAccess::Read); },
         false},
    };
    for (const auto& c : cases) {
        auto tx = must(c.begin(), c.name);
        // The result is 1 because query_int returns the first row's value, not a count. Reading
        // before the other connection begins also means that, for a read guard, the write lock is
        // requested beside a transaction that has already read.
        EXPECT_EQ(query_int(conn, kAll), 1) << c.name;  // it reads either way
        // BEGIN IMMEDIATE asks for the write lock at once, and SQLite grants it to one connection
        // at a time. Success therefore shows that conn does not hold it.
        auto theirs = other.exec_batch("BEGIN IMMEDIATE");
        EXPECT_EQ(!theirs.ok(), c.holds_write_lock) << c.name;
        if (!theirs) {
            EXPECT_EQ(theirs.error().code, sqlite::kBusy) << c.name;
        } else {
            // The lock has to be given back here, or a later write guard on conn would find it
            // taken.
            must_ok(other.exec_batch("ROLLBACK"), "their rollback");
        }
        // Ends this transaction before the next case begins another on the same connection.
        must_ok(tx.commit(), c.name);
    }
}

// The guard for callers outside the database code: the same semantics on a DbConn, with
// SQLite's failures of begin and commit in the body's own error type.
TEST_F(DbTest, TheTransactionOnAPooledConnectionCommitsRollsBackAndKeepsTheErrorType) {
    auto pool = make_pool();
    auto conn = must(pool_checkout(pool), "checkout");
    // A reference into the pooled connection, so it is valid only while conn is alive. Statements
    // run through it take part in the transactions opened on conn.
    auto& raw = raw_connection(conn);
    must_ok(raw.exec_batch("CREATE TABLE t (x INTEGER);"
                           "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE "
                           "INITIALLY DEFERRED)"),
            "schema");
    // Checked out while conn is still in use, so it is a different connection and its counts show
    // committed rows only.
    auto other = must(pool_checkout(pool), "second checkout");
    auto committed = [&] { return query_int(raw_connection(other), "SELECT COUNT(*) FROM t"); };
    auto insert = [&](int64_t x) { return raw.execute("INSERT INTO t VALUES (?1)", x).ok(); };

    using Body = std::function<Result<int, std::string>()>;
    struct Case {
        const char* name;
        Body body;
        std::string error;  // empty: the body's value comes back
        int64_t kept;       // rows of t committed after the case
    };
    const Case cases[] = {
        {"commit", [&]() -> Result<int, std::string> { return insert(1) ? 1 : 0; }, "", 1},
        {"the body's error rolls back",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(2));
             return Err(std::string("refused"));
         },
         "refused", 1},
        {"a failed commit rolls back with SQLite's text",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(3));
             // The body succeeds and returns 1, but the caller must get the commit's failure
             // instead, converted to the body's string error type.
             EXPECT_TRUE(raw.execute("INSERT INTO child VALUES (99)").ok());
             return 1;
         },
         "FOREIGN KEY constraint failed", 1},
        {"a failed begin comes back with SQLite's text",
         [&]() -> Result<int, std::string> {
             EXPECT_TRUE(insert(4));
             // The outer call already has a transaction open on conn, so this one fails at its
             // begin and its lambda does not run. Handing the error on makes the outer call roll
             // back row 4.
             auto inner = db::in_transaction(conn, [] { return Result<int, std::string>(1); });
             if (inner) return 1;
             return Err(inner.error());
         },
         "cannot start a transaction within a transaction", 1},
    };
    for (const auto& c : cases) {
        auto r = db::in_transaction(conn, c.body);
        // An empty expected text marks success, so it is compared with ok() first and the error is
        // read only when there is one.
        EXPECT_EQ(r.ok(), c.error.empty()) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
        EXPECT_FALSE(raw.in_transaction()) << c.name;
        EXPECT_EQ(committed(), c.kept) << c.name;
    }

    // A DbError body gets the database error whole: SQLite's code as well as its text.
    auto db_error = db::in_transaction(conn, [&]() -> DbResult<int> {
        // Again a row without a parent, so the failure comes from the commit and not from the
        // body. The string error type above could carry just the message; this one must keep kind,
        // code and message.
        EXPECT_TRUE(raw.execute("INSERT INTO child VALUES (98)").ok());
        return 1;
    });
    ASSERT_FALSE(db_error.ok());
    EXPECT_EQ(db_error.error().kind(), DbErrorKind::Sqlite);
    EXPECT_EQ(db_error.error().code(), sqlite::kConstraint);
    EXPECT_EQ(db_error.error().message(), "FOREIGN KEY constraint failed");

    // A body that throws leaves nothing open and nothing written.
    EXPECT_THROW((void)db::in_transaction(conn,
                                          [&]() -> Result<int, std::string> {
                                              // The row is really written before the throw, so the
                                              // checks after it prove a rollback and not merely
                                              // that nothing happened.
                                              EXPECT_TRUE(insert(5));
                                              throw std::runtime_error("body failed");
                                          }),
                 std::runtime_error);
    EXPECT_FALSE(raw.in_transaction());
    // The one remaining row is from the first case; all later transactions in this test were
    // rolled back.
    EXPECT_EQ(committed(), 1);
}

}  // namespace
