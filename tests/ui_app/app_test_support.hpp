#pragma once
// Helpers of the shell's tests: a real SQLite file with the schema behind a pool, rows
// written into it behind the shell's back (so a test sees a list load by the rows it finds),
// a bare state that touches no keyring, a line of the captured log, and running a task's
// jobs on the test's own thread.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "db/brains/brains.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::testing {

// The chat message inside a shell message, when it holds one.
inline const chat::ChatMessage* chat_inner(const state::Message& m) {
    const auto* c = state::get_if<state::msg::Chat>(m);
    return c ? &c->inner : nullptr;
}

// The chat message of kind T inside a shell message, when it holds one.
template <class T>
const T* chat_if(const state::Message& m) {
    const chat::ChatMessage* inner = chat_inner(m);
    return inner ? std::get_if<T>(&inner->v) : nullptr;
}

// A database file with the full schema, opened through a pool as start-up does.
inline db::DbPool open_test_pool(const std::filesystem::path& file) {
    auto pool = db::DbPool::builder(file).build();
    EXPECT_TRUE(pool.ok()) << (pool.ok() ? "" : pool.error().display());
    auto conn = db::pool_checkout(*pool);
    EXPECT_TRUE(conn.ok());
    auto opened = db::open_database(*conn);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().display());
    return *pool;
}

inline std::optional<std::string> read_setting(const db::DbPool& pool, std::string_view key) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return std::nullopt;
    return db::get_app_setting(*conn, key);
}

inline void write_test_setting(const db::DbPool& pool, std::string_view key,
                               std::string_view value) {
    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(db::set_app_setting(*conn, key, value).ok());
}

// A stored chat session with that title; returns its id ("" when the write failed).
inline std::string add_test_session(const db::DbPool& pool, std::string_view title) {
    auto conn = db::pool_checkout(pool);
    EXPECT_TRUE(conn.ok());
    if (!conn) return "";
    auto id = db::insert_session(*conn, title, "chat");
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().display());
    return id.ok() ? *id : "";
}

// One usage ledger row of that model.
inline void add_test_usage_row(const db::DbPool& pool, std::string_view id,
                               std::string_view model) {
    constexpr std::string_view kInsert =
        "INSERT INTO telemetry_events (id, event_type, model, tokens_used, payload, created_at) "
        "VALUES (?1, 'cost', ?2, 10, '{}', 0)";
    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    auto r = raw_connection(*conn).execute(kInsert, id, model);
    ASSERT_TRUE(r.ok()) << r.error().message;
}

// A custom brain without a key; returns its row id (0 when the write failed).
inline int64_t add_test_custom_brain(const db::DbPool& pool, std::string_view name) {
    auto conn = db::pool_checkout(pool);
    EXPECT_TRUE(conn.ok());
    if (!conn) return 0;
    auto id = db::brains::upsert_custom_brain(raw_connection(*conn), std::nullopt, name,
                                              "http://127.0.0.1:9/v1", "qwen3", std::nullopt,
                                              db::brains::kAuthApiKey);
    EXPECT_TRUE(id) << (id ? "" : id.error().display_chain());
    return id ? *id : 0;
}

// The boot's panel work has been handled: the bootstrap loaded the panels' lists and started
// the probes, and the storage probe it started has answered.
inline bool panels_booted(const state::AppState& s) {
    return s.panels.storage_probed;
}

// The state as boot leaves it once its credentials are read, without their keyring
// lookups: no key found.
inline state::AppState bare_state() {
    state::AppState s;
    s.onboarding.active = false;
    s.keys_read.state = common::KeysRead::State::Read;
    const auto boot = state::now_instant();
    s.animation_origin = boot;
    s.last_tick_at = boot;
    s.screen_changed_at = boot - std::chrono::milliseconds(320);
    return s;
}

// Gives the state one configured brain (a key that is never used: the tasks of these tests
// are not run), so a send gets past the routing.
inline void give_a_brain(state::AppState& s) {
    s.credentials.openai_key = "sk-test-never-sent";
}

// Whether one line of the captured log holds every one of `parts` (its message and fields).
inline bool logged(const log::CaptureSink& log, std::initializer_list<std::string_view> parts) {
    for (const auto& line : log.lines()) {
        bool all = true;
        for (auto part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// Runs every job of `task` here, in order, and returns the messages they produced.
inline std::vector<state::Message> run_here(state::AppTask task) {
    std::vector<state::Message> out;
    for (auto& job : task.jobs()) {
        if (auto m = runtime::run_job<state::Message>(job)) out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace tarnvik::ui::testing
