/*
 * Gives each test an opened database on its own file and puts the process environment back
 * afterwards. SetUp builds the pool, checks out one connection and runs open_database on it. The
 * helpers then write and read through that one connection, either directly or by the raw handle
 * under it. A test usually makes a session first and passes its id on to the message and memory
 * helpers.
 */
#pragma once
// A pool on a fresh database file in a temp dir, with sessions, messages and memories
// written through the real code.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/m2v/slot.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/store.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::db::zuvezas::testing {

// Six distinct episodes of one conversation, the memory tests' shared material.
inline const std::vector<std::string> kSixEpisodes = {
    "Decidimos guardar as memórias do projeto em SQLite local.",
    "O operador prefere respostas curtas e diretas em português.",
    "A interface precisa abrir em menos de dois segundos.",
    "Os testes rodam sempre antes de cada envio ao repositório.",
    "O conselho tem quatro assentos que votam em cada resposta.",
    "Os documentos do espaço de trabalho viram memórias de referência.",
};

class ZuvezaTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        // Saved before any assertion can leave SetUp, so TearDown restores the right value even
        // when the pool or the database fails to open.
        saved_m2v_ = envstore::get("TARNVIK_M2V_DIR");
        // No model unless a test installs one.
        envstore::set("TARNVIK_M2V_DIR", (tmp / "no-model").string());
        ai::m2v::reset_m2v_slot_for_tests();
        auto p = DbPool::builder(tmp / "tarnvik.sqlite").build();
        ASSERT_TRUE(p) << p.error().display();
        pool.emplace(std::move(*p));
        auto c = pool_checkout(*pool);
        ASSERT_TRUE(c);
        ASSERT_TRUE(open_database(*c));
        conn.emplace(std::move(*c));
    }
    void TearDown() override {
        // May already be empty, since gtest runs TearDown after a failed SetUp too.
        conn.reset();
        ai::m2v::reset_m2v_slot_for_tests();
        if (saved_m2v_) {
            envstore::set("TARNVIK_M2V_DIR", *saved_m2v_);
        } else {
            // An empty optional means the variable was absent, which setting it to an empty string
            // would not bring back.
            envstore::unset("TARNVIK_M2V_DIR");
        }
    }
    sqlite::Connection& db() { return raw_connection(*conn); }

    std::string session(const std::string& title = "Conversa") {
        auto s = insert_session(*conn, title, "conclave");
        EXPECT_TRUE(s);
        return *s;
    }
    std::string message(const std::string& session_id, const std::string& role,
                        const std::string& content) {
        auto m = insert_message(*conn, session_id, role, std::nullopt, content);
        EXPECT_TRUE(m);
        return *m;
    }
    // A chunk with its metadata, as a writer of that tier would leave it.
    void memory(const std::string& id, const std::string& session_id, const std::string& text,
                TrustTier tier, double confidence, MemoryKind kind = MemoryKind::Episode,
                int64_t fresh_until = 0) {
        // The index runs on across sessions: the first call in a test stores 0, the second 1,
        // whichever session they name. A failed assertion leaves only this helper, and the test
        // body goes on.
        ASSERT_TRUE(insert_memory_chunk(db(), id, session_id, next_chunk_++, text));
        ASSERT_TRUE(upsert_memory_metadata(db(), id, kind, "user", confidence, tier, std::nullopt,
                                           std::nullopt, std::nullopt, fresh_until));
    }
    // The query must yield a row, as SELECT COUNT(*) does even on an empty table.
    int64_t count(const std::string& sql) {
        auto st = db().prepare(sql);
        EXPECT_TRUE(st);
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }
    std::string text_of(const std::string& sql) {
        auto st = db().prepare(sql);
        EXPECT_TRUE(st);
        // No row becomes a plain value, so a test can compare for absence.
        if (!*st->step()) return "<none>";
        return st->column_text(0);
    }

    // Declared before conn, so the connection is destroyed first.
    std::optional<DbPool> pool;
    std::optional<DbConn> conn;

  private:
    std::optional<std::string> saved_m2v_;
    int64_t next_chunk_ = 0;
};

}  // namespace tarnvik::db::zuvezas::testing
