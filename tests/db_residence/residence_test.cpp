// Residence agents and projects on a real SQLite file opened through the pool.
#include "db/residence/residence.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::db::residence {
namespace {

// GoogleTest builds a new fixture for each test, so every case opens its own pool and checks out
// one connection. SetUp creates no tables: a test either calls ensure_residence_schema before its
// inserts or lets load_residence_agent do it.
class ResidenceTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto pool = DbPool::builder(tmp / "tarnvik.sqlite").build();
        // An exception thrown from SetUp is reported as a test failure and the test body is
        // skipped, so no test dereferences an empty conn_.
        if (!pool) throw std::runtime_error(pool.error().display());
        pool_.emplace(std::move(*pool));
        auto c = pool_checkout(*pool_);
        if (!c) throw std::runtime_error(c.error().display());
        conn_.emplace(std::move(*c));
    }
    // Raw SQL runs on the same connection that is passed to the residence functions, so both see
    // the same state.
    sqlite::Connection& db() { return raw_connection(*conn_); }
    // Gives -1 when the statement does not prepare or yields no row. COUNT(*) cannot produce that
    // value, so a broken query never passes as a count of zero.
    int64_t count(const char* sql) {
        auto st = db().prepare(sql);
        if (!st || !*st->step()) return -1;
        return st->column_int64(0);
    }
    // ASSERT_TRUE returns only from this helper. A failed batch marks the test as failed, but the
    // test body carries on after the call.
    void exec(const std::string& sql) {
        auto r = db().exec_batch(sql);
        ASSERT_TRUE(r) << r.error().message;
    }

    // Members are destroyed in reverse order, so conn_ goes before the pool it was checked out
    // from. Keep pool_ declared first.
    std::optional<DbPool> pool_;
    std::optional<DbConn> conn_;
};

TEST_F(ResidenceTest, LoadingCreatesTheTablesAndFindsNothing) {
    // No schema call comes first, so this load has to create the tables itself. An unknown id is a
    // success holding an empty optional, not an error.
    auto none = load_residence_agent(*conn_, 1);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->has_value());
    // Three tables plus one index make 4, since sqlite_master lists both kinds of object.
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('residence_agents', "
            "'residence_projects', 'residence_project_agents', 'idx_residence_single_companion')"),
        4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM residence_agents"), 0) << "no default rows";
    ASSERT_TRUE(ensure_residence_schema(*conn_)) << "idempotent";
}

TEST_F(ResidenceTest, AgentsReadBackWithEveryColumn) {
    ASSERT_TRUE(ensure_residence_schema(*conn_));
    // Row 7 avoids the column defaults and uses distinct timestamps, so a skipped or swapped
    // column shows up. Row 8 covers number handling: integer 1 as temperature and 5 as enabled.
    exec(
        "INSERT INTO residence_agents (id, slug, name, kind, role, personality, system_prompt, "
        "icon,"
        " provider, model, temperature, memory_scope, persona_version, initiative_policy, enabled,"
        " created_at, updated_at) VALUES"
        " (7, 'ilva', 'Ilva', 'companion', 'guia', 'calma', 'Você é Ilva.', '✦', 'openai', 'gpt-x',"
        "  0.25, 'shared', 3, 'gentle', 0, 100, 200),"
        " (8, 'spec', 'Spec', 'specialist', '', '', '', '', 'AUTO', '', 1, 'private', 1, 'off', 5, "
        "1, 2)");
    auto a = load_residence_agent(*conn_, 7);
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(a->has_value());
    // The first dereference unwraps the result, the second the optional. g refers into a, so a
    // must outlive it.
    const ResidenceAgent& g = **a;
    EXPECT_EQ(g.id, 7);
    EXPECT_EQ(g.slug, "ilva");
    EXPECT_EQ(g.name, "Ilva");
    EXPECT_EQ(g.kind, "companion");
    EXPECT_EQ(g.role, "guia");
    EXPECT_EQ(g.personality, "calma");
    EXPECT_EQ(g.system_prompt, "Você é Ilva.");
    EXPECT_EQ(g.icon, "✦");
    EXPECT_EQ(g.provider, "openai");
    EXPECT_EQ(g.model, "gpt-x");
    EXPECT_DOUBLE_EQ(g.temperature, 0.25);
    EXPECT_EQ(g.memory_scope, "shared");
    EXPECT_EQ(g.persona_version, 3);
    EXPECT_EQ(g.initiative_policy, "gentle");
    EXPECT_FALSE(g.enabled) << "a disabled agent is still returned";
    EXPECT_EQ(g.created_at, 100);
    EXPECT_EQ(g.updated_at, 200);

    auto s = load_residence_agent(*conn_, 8);
    ASSERT_TRUE(s && s->has_value());
    EXPECT_TRUE((*s)->enabled) << "any non-zero integer is enabled";
    EXPECT_DOUBLE_EQ((*s)->temperature, 1.0);

    // Defaults of a minimal row.
    exec(
        "INSERT INTO residence_agents (id, slug, name, created_at, updated_at) VALUES (9, 'm', "
        "'M', 0, 0)");
    // Row 9 names only id, slug, name and the timestamps, so the values below come from the
    // table's defaults.
    auto m = load_residence_agent(*conn_, 9);
    ASSERT_TRUE(m && m->has_value());
    EXPECT_EQ((*m)->kind, "specialist");
    EXPECT_EQ((*m)->provider, "AUTO");
    EXPECT_DOUBLE_EQ((*m)->temperature, 0.7);
    EXPECT_EQ((*m)->memory_scope, "private");
    EXPECT_EQ((*m)->initiative_policy, "off");
    EXPECT_TRUE((*m)->enabled);
}

TEST_F(ResidenceTest, OlderTablesGetTheLateColumns) {
    // This table lacks persona_version and initiative_policy and already holds a row, which gets
    // id 1. The load must add both columns, and the existing row must read back as 'off' and 1.
    exec(
        "CREATE TABLE residence_agents (id INTEGER PRIMARY KEY AUTOINCREMENT, slug TEXT NOT NULL "
        "UNIQUE,"
        " name TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'specialist', role TEXT NOT NULL DEFAULT "
        "'',"
        " personality TEXT NOT NULL DEFAULT '', system_prompt TEXT NOT NULL DEFAULT '',"
        " icon TEXT NOT NULL DEFAULT '', provider TEXT NOT NULL DEFAULT 'AUTO',"
        " model TEXT NOT NULL DEFAULT '', temperature REAL NOT NULL DEFAULT 0.7,"
        " memory_scope TEXT NOT NULL DEFAULT 'private', enabled INTEGER NOT NULL DEFAULT 1,"
        " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
        "INSERT INTO residence_agents (slug, name, created_at, updated_at) VALUES ('old', 'Old', "
        "1, 1);");
    auto a = load_residence_agent(*conn_, 1);
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(a->has_value());
    EXPECT_EQ((*a)->initiative_policy, "off");
    EXPECT_EQ((*a)->persona_version, 1);
}

TEST_F(ResidenceTest, MembershipsCascadeAndOneCompanionAtMost) {
    ASSERT_TRUE(ensure_residence_schema(*conn_));
    // Membership pairs are (project, agent): (2, 3) fits only that way round, as agent 3 exists
    // and project 3 does not.
    exec(
        "INSERT INTO residence_agents (id, slug, name, kind, created_at, updated_at) VALUES"
        " (1, 'a', 'A', 'companion', 0, 0), (2, 'b', 'B', 'specialist', 0, 0), (3, 'c', 'C', "
        "'specialist', 0, 0);"
        "INSERT INTO residence_projects (id, slug, name, created_at, updated_at) VALUES"
        " (1, 'p', 'P', 0, 0), (2, 'q', 'Q', 0, 0);"
        "INSERT INTO residence_project_agents VALUES (1, 1), (1, 2), (2, 2), (2, 3);");
    // Removes (1, 2) and (2, 2), leaving (1, 1) and (2, 3).
    exec("DELETE FROM residence_agents WHERE id = 2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM residence_project_agents"), 2);
    // Takes (2, 3) with it, so only (1, 1) remains, while agents 1 and 3 are untouched.
    exec("DELETE FROM residence_projects WHERE id = 2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM residence_project_agents"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM residence_agents"), 2) << "agents stay";

    // Calls exec_batch directly because failure is the expected result, which exec would report as
    // a test failure. Agent 1 is still a companion, so a second one must be refused.
    auto second = db().exec_batch(
        "INSERT INTO residence_agents (slug, name, kind, created_at, updated_at) VALUES ('d', 'D', "
        "'companion', 0, 0)");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, sqlite::kConstraint);
    auto bad_kind = db().exec_batch(
        "INSERT INTO residence_agents (slug, name, kind, created_at, updated_at) VALUES ('e', 'E', "
        "'boss', 0, 0)");
    EXPECT_FALSE(bad_kind);
}

// A value of the wrong storage class is an error, not a silently converted agent.
TEST_F(ResidenceTest, UnreadableColumnIsAnError) {
    ASSERT_TRUE(ensure_residence_schema(*conn_));
    // SQLite cannot turn 'three' into an integer, so it stores the value as text and the insert
    // succeeds. The mismatch only surfaces when the row is read.
    exec(
        "INSERT INTO residence_agents (id, slug, name, persona_version, created_at, updated_at)"
        " VALUES (1, 's', 'N', 'three', 0, 0)");
    auto a = load_residence_agent(*conn_, 1);
    ASSERT_FALSE(a);
    // The index is zero-based and follows the load query's column order, with id at 0, so moving a
    // column before persona_version changes this text.
    EXPECT_EQ(a.error().text(), "Invalid column type Text at index: 12, name: persona_version");
    // persona_version is repaired first so that name is the only bad column. The cast gives a
    // value of text type whose single byte FF is not valid UTF-8, so the load must check content
    // as well as type.
    exec(
        "UPDATE residence_agents SET persona_version = 1, name = CAST(X'FF' AS TEXT) WHERE id = 1");
    auto b = load_residence_agent(*conn_, 1);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().text().find("name"), std::string::npos);
}

}  // namespace
}  // namespace tarnvik::db::residence
