// The memory in the running window (offscreen) on a real database file: a preference said to
// a loopback custom brain becomes a memory, the next prompt's request carries it, a new
// session's "onde paramos?" carries the previous conversation, and a restart with a
// Model2Vec folder promotes the stored hash vectors once.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <gtest/gtest.h>

#include "ai/m2v/slot.hpp"
#include "db/brains/brains.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/store.hpp"
#include "support/http_server.hpp"
#include "support/m2v/m2v_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_chat/chat_test_support.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace std::chrono_literals;
using app::AppWindow;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
namespace msg = state::msg;

using testing::sse_token;

// Drives a real window against a loopback brain and checks each step three ways: the window's
// state, the request bodies the brain received and the rows in the database. The helpers run in a
// fixed order: boot waits for start-up, say sends one prompt and waits until its rows are written,
// close drains the background jobs before the window is destroyed. The database pool outlives each
// window, so building a second window on it acts as a restart. The model slot is shared beyond one
// window and must be reset whenever the model folder changes.
class WindowMemoryTest : public testing::WindowTestBase {
  protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        // Nothing creates this folder, so memories get hash vectors until the test points the
        // variable at a real model.
        env.set("TARNVIK_M2V_DIR", (tmp / "no-model").string());
        ai::m2v::reset_m2v_slot_for_tests();
    }
    void TearDown() override {
        // Runs even when an assertion stops the test early, so the log capture does not leak into
        // the next one.
        log::uninstall();
        ai::m2v::reset_m2v_slot_for_tests();
    }

    void boot(AppWindow& w) {
        w.show();
        ASSERT_TRUE(settle(w, [&] {
            // The brain is added to the database before the window opens; a prompt sent before the
            // list has loaded would not find it.
            return state::current_ai_event_sender(w.state().ai_event_slot).has_value() &&
                   ui::testing::panels_booted(w.state()) &&
                   !w.state().credentials.custom_brains.empty();
        }));
    }
    // Sends a prompt and waits for the answer to be stored.
    void say(AppWindow& w, const std::string& text) {
        type_and_enter(w, QString::fromStdString(text));
        // Checked with no wait: Enter must start the turn at once, or the wait below could pass
        // before anything was sent.
        ASSERT_TRUE(w.state().chat.generating) << text;
        ASSERT_TRUE(settle(w, [&] {
            // The end of generation is not enough. The callers query the database next, so the
            // lane that writes the chat rows must be idle too.
            return !w.state().chat.generating && w.state().chat.rows->lane->idle();
        })) << text;
        // The streamed message is evaluated only on failure, when the notice holds a value, so an
        // empty one is never dereferenced.
        EXPECT_FALSE(w.state().chat.notice) << *w.state().chat.notice;
    }
    // Closes as a process exit would: after the jobs the window started have finished.
    void close(AppWindow& w) {
        ASSERT_TRUE(settle(w, [&] { return w.jobs_running() == 0; })) << w.jobs_running();
    }
    std::string text_of(const std::string& sql) {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(sql);
        EXPECT_TRUE(st.ok());
        // A missing row becomes a visible value in the failed comparison.
        if (!*st->step()) return "<none>";
        return st->column_text(0);
    }
};

TEST_F(WindowMemoryTest, APreferenceIsRememberedRecalledAndPromotedOnRestart) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions",
              StubResponse::sse({sse_token("Certo."), "data: [DONE]\n\n"}, 5ms));
    add_custom_brain(server.base_url() + "/v1");
    {
        AppWindow w(pool);
        boot(w);
        say(w, "Prefiro respostas curtas sobre o projeto Kestrel.");
        // Copied, because the window's session id changes once a new session starts.
        const std::string session = *w.state().chat.session_id;
        auto conn = db::pool_checkout(pool);
        const auto rows = *db::list_session_messages(*conn, session);
        ASSERT_EQ(rows.size(), 2u);
        // The id is built from the session and the user's message: session S and message M give
        // "S-memory-M-0".
        const std::string memory_id = session + "-memory-" + rows[0].id + "-0";
        EXPECT_EQ(text_of("SELECT m.valid_to || '|' || meta.memory_kind || '|' || meta.confidence "
                          "|| '|' || meta.source_role || '|' || meta.trust_tier FROM "
                          "zuveza_memories m JOIN zuveza_memory_metadata meta ON meta.memory_id "
                          "= m.id WHERE m.id = '" +
                          memory_id + "'"),
                  "0|preference|0.95|user|operator");
        // The inner ORDER BY feeds the ids in ordinal order: the user's message first, then the
        // answer.
        EXPECT_EQ(text_of("SELECT group_concat(message_id, ',') FROM (SELECT message_id FROM "
                          "zuveza_memory_sources WHERE memory_id = '" +
                          memory_id + "' ORDER BY ordinal)"),
                  rows[0].id + "," + rows[1].id);
        EXPECT_EQ(text_of("SELECT length(vector) || '|' || family FROM zuveza_embeddings WHERE "
                          "node_id = '" +
                          memory_id + "'"),
                  "2048|hash");

        say(w, "Como devo responder sobre o Kestrel?");
        EXPECT_EQ(w.state().chat.recalled_memory_count, 1u);
        EXPECT_TRUE(kit::find_text(app::app_view(w.state()), "1 MEMÓRIAS"));
        ASSERT_EQ(server.request_count(), 2u);
        // Index 1 is the second prompt. The stored row reappears here: confidence 0.95 as 95%, and
        // the two source messages as lineage=2.
        EXPECT_NE(server.requests()[1].body.find(
                      "[kind=preference; trust=operator; confidence=95%; source=user; lineage=2] "
                      "Prefiro respostas curtas"),
                  std::string::npos)
            << server.requests()[1].body;

        w.dispatch(state::Message{msg::ShortcutNewSession{}});
        w.flush();
        say(w, "onde paramos?");
        EXPECT_NE(*w.state().chat.session_id, session);
        ASSERT_EQ(server.request_count(), 3u);
        EXPECT_NE(server.requests()[2].body.find("status=found"), std::string::npos)
            << server.requests()[2].body;
        EXPECT_NE(
            server.requests()[2].body.find("Prefiro respostas curtas sobre o projeto Kestrel."),
            std::string::npos);
        close(w);
    }

    // Restarted with a model folder: the stored hash vectors are promoted once.
    tarnvik::testing::write_m2v_folder(tmp / "model");
    env.set("TARNVIK_M2V_DIR", (tmp / "model").string());
    // Must follow the new folder and variable, so that the next window looks for the model again.
    ai::m2v::reset_m2v_slot_for_tests();
    // Installed before the window to catch its start-up lines, and kept through the third window
    // for the final count.
    auto cap = tarnvik::testing::capture_log();
    {
        AppWindow w(pool);
        boot(w);
        ASSERT_TRUE(settle(w, [&] {
            return cap->contains("1 memórias promovidas a embeddings semânticos");
        })) << "no promotion logged";
        EXPECT_TRUE(cap->contains("model2vec carregado (" +
                                  std::to_string(tarnvik::testing::default_m2v_tokens().size()) +
                                  " tokens, 256d)"));
        EXPECT_EQ(text_of("SELECT COUNT(*) FROM zuveza_embeddings WHERE family = 'hash'"), "0");
        // With the model loaded, a new memory gets its m2v vector directly, with no promotion.
        say(w, "Prefiro gato.");
        EXPECT_EQ(text_of("SELECT e.family FROM zuveza_embeddings e JOIN zuveza_memories m ON "
                          "m.node_id = e.node_id WHERE m.content = 'Prefiro gato.'"),
                  "m2v");
        close(w);
    }
    {
        AppWindow w(pool);
        boot(w);
        // The start-up job finds nothing left to promote.
        settle(
            w, [] { return false; }, 3s);
        // The capture spans both restarts, so a repeated promotion would make this 2.
        size_t promoted = 0;
        for (const auto& line : cap->lines()) {
            promoted += line.find("memórias promovidas") != std::string::npos;
        }
        EXPECT_EQ(promoted, 1u);
    }
}

}  // namespace
}  // namespace tarnvik::ui::chat
