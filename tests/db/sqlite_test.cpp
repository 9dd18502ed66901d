// The SQLite wrapper on in-memory databases.
#include <gtest/gtest.h>

#include "db/sqlite/sqlite.hpp"
#include "db_fixture.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;

namespace {
// Exercises the SQLite wrapper on private in-memory databases: binding and reading values,
// preparing a single statement, reporting errors and ending transactions. Each test takes its own
// connection from here, so a table made in one test is unknown to the others and goes away with
// its connection. Setup steps are unwrapped through must or must_ok, while the results under test
// are kept as values so that their error code and text can be checked.
sqlite::Connection memory() {
    return must(
        sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate |
                                                 sqlite::kOpenMemory | sqlite::kOpenNoMutex),
        "open");
}
}  // namespace

TEST(SqliteWrapper, BindsAndReadsEveryKindByPosition) {
    auto c = memory();
    must_ok(c.exec_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"), "create");
    std::optional<std::string> none;
    std::optional<int64_t> some = 7;
    // The numbered parameters follow argument order: the empty optional lands in ?5 and becomes
    // NULL, and the filled one lands in ?6 as the second row's i. One statement inserts both rows,
    // hence a change count of 2.
    auto changed =
        must(c.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5), (?6, 0, '', x'', NULL)",
                       int64_t{-42}, 2.5, std::string_view("ação\n"),
                       sqlite::Blob{std::string_view("\0\1", 2)}, none, some),
             "insert");
    EXPECT_EQ(changed, 2);
    auto st = must(c.prepare("SELECT i, r, s, b, n FROM t ORDER BY rowid"), "select");
    ASSERT_TRUE(must(st.step(), "step"));
    EXPECT_EQ(st.column_int64(0), -42);
    EXPECT_DOUBLE_EQ(st.column_double(1), 2.5);
    EXPECT_EQ(st.column_text(2), "ação\n");
    // The length must be given, because the blob starts with a NUL byte and a string built from
    // the bare literal would be empty.
    EXPECT_EQ(st.column_blob(3), std::string("\0\1", 2));
    EXPECT_EQ(st.column_type(4), sqlite::ColumnType::Null);
    EXPECT_EQ(st.column_optional_text(4), std::nullopt);
    ASSERT_TRUE(must(st.step(), "step"));
    EXPECT_EQ(st.column_optional_int64(0), 7);
    EXPECT_FALSE(must(st.step(), "step"));
}

TEST(SqliteWrapper, PrepareTakesExactlyOneStatement) {
    auto c = memory();
    must_ok(c.exec_batch("CREATE TABLE t (x)"), "create");
    // SQLite itself compiles the first statement and hands back the rest as a tail, so the wrapper
    // has to refuse a tail that holds more SQL.
    auto two = c.prepare("INSERT INTO t VALUES (1); DROP TABLE t");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().code, sqlite::kMisuse);
    // Comments and blanks after the semicolon are no second statement, but text with no statement
    // at all is an error.
    EXPECT_TRUE(c.prepare("SELECT 1; -- trailing comment\n /* and another */ ").ok());
    EXPECT_FALSE(c.prepare("   ").ok());
    // The table is still listed, so the refused text did not run its DROP.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 1);
}

TEST(SqliteWrapper, ErrorsKeepCodeAndMessage) {
    auto c = memory();
    must_ok(c.exec_batch("CREATE TABLE t (id TEXT PRIMARY KEY)"), "create");
    must(c.execute("INSERT INTO t VALUES (?1)", "a"), "first");
    auto dup = c.execute("INSERT INTO t VALUES (?1)", "a");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().code, sqlite::kConstraint);
    EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.id");
    auto bad = c.exec_batch("SELECT * FROM missing");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, sqlite::kError);
    // display() gives SQLite's bare text here, with no code or prefix added.
    EXPECT_EQ(bad.error().display(), "no such table: missing");
}

TEST(SqliteWrapper, TransactionCommitsOrRollsBackWhenDropped) {
    auto c = memory();
    must_ok(c.exec_batch("CREATE TABLE t (x)"), "create");
    {
        auto tx = must(sqlite::Transaction::begin(c), "begin");
        EXPECT_TRUE(c.in_transaction());
        must(c.execute("INSERT INTO t VALUES (1)"), "insert");
    }
    // The block ended without commit(), so destroying tx rolled the insert back and closed the
    // transaction.
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM t"), 0);
    {
        auto tx = must(sqlite::Transaction::begin(c), "begin");
        must(c.execute("INSERT INTO t VALUES (2)"), "insert");
        must_ok(tx.commit(), "commit");
        // A finished transaction cannot be committed again, and the destructor that follows must
        // not undo the committed row.
        EXPECT_FALSE(tx.commit().ok());
    }
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM t"), 1);
}
