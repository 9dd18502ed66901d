/*
 * Inserts single rows with raw SQL, so a test decides each stored value, including nulls and
 * timestamps. Both helpers check a connection out of the pool and run one INSERT with bound
 * values.
 */
#pragma once
// Rows planted straight into a real database file for the home screens' tests.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::home_testing {

// An ASSERT here leaves only this helper; the test is marked failed but carries on. An empty model
// or token count stands for a missing value in the row.
inline void add_telemetry(const db::DbPool& pool, const std::string& id, const std::string& type,
                          std::optional<std::string> model, std::optional<int64_t> tokens,
                          const std::string& payload, int64_t created_at) {
    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    // Bound values let a payload hold any text, even broken JSON. Their order must follow the
    // column list.
    auto r = raw_connection(*conn).execute(
        "INSERT INTO telemetry_events (id, event_type, model, tokens_used, payload, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, type, model, tokens, payload, created_at);
    ASSERT_TRUE(r.ok()) << r.error().display();
}

// Sets four columns; the table's defaults fill any others.
inline void add_session(const db::DbPool& pool, const std::string& id, const std::string& title,
                        const std::string& type, int64_t created_at) {
    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    auto r = raw_connection(*conn).execute(
        "INSERT INTO sessions (id, title, session_type, created_at) VALUES (?1, ?2, ?3, ?4)", id,
        title, type, created_at);
    ASSERT_TRUE(r.ok()) << r.error().display();
}

}  // namespace tarnvik::ui::home_testing
