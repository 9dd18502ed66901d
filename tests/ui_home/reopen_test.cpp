// Reopening a stored conversation from History, the memory screen and the recovery banner,
// on a real SQLite file.
#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/state/reopen_session.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_app/settle.hpp"

namespace tarnvik::ui::state {
namespace {

// Applies a message and runs the jobs it starts (the session load) as the window would.
void drive(AppState& s, Message m) {
    ui::testing::settle_app(s, app::app_update(s, std::move(m)));
}

class ReopenTest : public tarnvik::testing::TempDirTest {
  protected:
    // Leaves one session with three messages and one with none, in a database the state shares
    // through its pool.
    void SetUp() override {
        capture = std::make_shared<log::CaptureSink>();
        // Captures from debug level up, so that tests can look for the log line a failed reopen
        // writes.
        log::install(*log::Filter::parse("debug"), {capture});
        s = ui::testing::bare_state();
        s.pool = pool;
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        stored = *db::insert_session(*conn, "Plano de viagem", "chat");
        ASSERT_TRUE(db::insert_message(*conn, stored, "user", std::nullopt, "primeira").ok());
        ASSERT_TRUE(
            db::insert_message(*conn, stored, "advisor", std::string_view("openai"), "resposta")
                .ok());
        // With this row the session holds one message under each of three stored roles: user,
        // advisor and system. The reopen test checks which chat role each one becomes.
        ASSERT_TRUE(db::insert_message(*conn, stored, "system", std::nullopt, "nota").ok());
        empty = *db::insert_session(*conn, "Vazia", "chat");
    }
    void TearDown() override {
        // The sink was installed for the whole process, so it is removed before the next test
        // installs its own.
        log::uninstall();
        common::set_ui_language(common::UiLanguage::Pt);
    }

    // A reply streaming in the current conversation.
    void streaming() {
        // The id "atual" has no row in the database. A test that still finds it afterwards knows
        // that the conversation was left alone.
        s.chat.session_id = "atual";
        s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User},
                             {"meia resp", std::nullopt, chat::ChatRole::Assistant}};
        s.chat.generating = true;
        // A live handle lets a test tell a cancelled reply from one that is still running.
        s.chat.cancel_handle = runtime::new_cancel_handle();
        s.chat.request_seq = 4;
    }

    // Opened as the fixture is constructed, so it is ready when SetUp hands it to the state.
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.db");
    AppState s;
    std::string stored, empty;
    std::shared_ptr<log::CaptureSink> capture;
};

TEST_F(ReopenTest, AStoredSessionReplacesAStreamingReplyWithoutAMarker) {
    streaming();
    // Copied before the reopen, because the chat state may drop or replace its own handle. The
    // copy still reports the cancellation.
    const auto handle = *s.chat.cancel_handle;
    s.screen = common::Screen::History;
    // An old notice is planted to show that a successful reopen clears it.
    s.history_notice = "antigo";
    drive(s, msg::OpenSession{stored});

    EXPECT_TRUE(handle.is_cancelled());
    EXPECT_FALSE(s.chat.generating);
    EXPECT_EQ(s.chat.session_id, std::optional<std::string>(stored));
    ASSERT_EQ(s.chat.transcript.size(), 3u);
    EXPECT_EQ(s.chat.transcript[0].role, chat::ChatRole::User);
    // The stored roles "advisor" and "system" both come back as Assistant. Only the advisor row
    // was saved with a provider, so it gets the label "openai" and the system row gets none.
    EXPECT_EQ(s.chat.transcript[1].role, chat::ChatRole::Assistant);
    EXPECT_EQ(s.chat.transcript[1].label, std::optional<std::string>("openai"));
    EXPECT_EQ(s.chat.transcript[2].role, chat::ChatRole::Assistant);
    EXPECT_FALSE(s.chat.transcript[2].label);
    // The half-finished reply is discarded with its conversation, so no entry may carry the text
    // that marks an interrupted one.
    for (const auto& e : s.chat.transcript)
        EXPECT_EQ(e.content.find("interrompida"), std::string::npos) << e.content;
    // The reopen also leaves History for the screen that shows the conversation.
    EXPECT_EQ(s.screen, common::Screen::Council);
    EXPECT_FALSE(s.history_notice);

    // A session without messages opens empty and becomes current (from the memory screen).
    drive(s, msg::ZuvezaPanel{memory::zuveza_msg::OpenHistory{empty}});
    EXPECT_TRUE(s.chat.transcript.empty());
    EXPECT_EQ(s.chat.session_id, std::optional<std::string>(empty));
}

// The failure shows on the screen where the row was pressed, and follows a language switch.
TEST_F(ReopenTest, AnIdThatCannotBeReopenedChangesNothingAndSaysWhy) {
    struct Case {
        std::string id;
        common::Screen screen;
        common::UiLanguage lang;
        const char* shown;
    };
    // An empty id and an unknown id give the same "session not found" reason. The cases also pair
    // both entry screens with the three languages.
    const Case cases[] = {
        {"", common::Screen::History, common::UiLanguage::Pt,
         "Não foi possível reabrir a sessão: sessão não encontrada"},
        {"sessao-inexistente", common::Screen::History, common::UiLanguage::En,
         "Could not reopen the session: session not found"},
        {"sessao-inexistente", common::Screen::ZuvezaMap, common::UiLanguage::Zh,
         "无法重新打开会话：未找到会话"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " on " + std::string(common::screen_variant_name(c.screen)));
        common::set_ui_language(c.lang);
        // Starts each pass from the same streaming conversation, so an earlier case cannot hide a
        // change made by this one.
        streaming();
        s.screen = c.screen;
        // All three places where an error could show are emptied first. The text found below must
        // then come from this attempt.
        s.chat.notice.reset();
        s.history_notice.reset();
        s.zuveza_panel.error.reset();
        const auto before = s.chat.transcript;
        // History and the memory screen send different messages for the same action, and each must
        // report on its own screen.
        if (c.screen == common::Screen::History) {
            drive(s, msg::OpenSession{c.id});
        } else {
            drive(s, msg::ZuvezaPanel{memory::zuveza_msg::OpenHistory{c.id}});
        }
        EXPECT_TRUE(s.chat.generating);
        EXPECT_FALSE(s.chat.cancel_handle->is_cancelled());
        EXPECT_EQ(s.chat.session_id, std::optional<std::string>("atual"));
        EXPECT_EQ(s.chat.transcript.size(), before.size());
        EXPECT_EQ(s.screen, c.screen);
        // The chat's own notice stays empty, because the user is not looking at the chat when the
        // row is pressed.
        EXPECT_FALSE(s.chat.notice);
        // Searches the rendered layout rather than a state field, so it proves that the text is
        // visible on the current screen.
        EXPECT_TRUE(kit::find_text(layout::main_layout_view(s), c.shown));
    }
    // The failure happens while the interface is Chinese, and the language changes afterwards with
    // no new message. The view must therefore translate the stored error when it draws, not keep
    // the text made at the time of failure.
    common::set_ui_language(common::UiLanguage::Zh);
    s.screen = common::Screen::History;
    drive(s, msg::OpenSession{"outra-inexistente"});
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(kit::find_text(layout::main_layout_view(s),
                               "Could not reopen the session: session not found"));
    // The log line is Portuguese, although none of the failures with an unknown id happened under
    // a Portuguese interface.
    EXPECT_TRUE(capture->contains("Falha ao reabrir sessão: sessão não encontrada"));
}

// The rows are read by a job: the update itself leaves the conversation as it is, and the
// job's message replaces it. A load overtaken by a later one is dropped.
TEST_F(ReopenTest, TheLoadRunsAsAJobAndTheLatestOneWins) {
    streaming();
    // The update only returns the job. Until that job's message is applied, the two streaming
    // entries, the id and the generating flag stay as they were.
    auto first = app::app_update(s, msg::OpenSession{stored});
    EXPECT_EQ(first.job_names(), std::vector<std::string>{"chat.reopen_session"});
    EXPECT_EQ(s.chat.transcript.size(), 2u);
    EXPECT_TRUE(s.chat.generating);
    EXPECT_EQ(s.chat.session_id, std::optional<std::string>("atual"));

    // The second request is made before the first job has run, which makes the first one outdated.
    auto second = app::app_update(s, msg::ZuvezaPanel{memory::zuveza_msg::OpenHistory{empty}});
    // Runs the older job by hand and keeps its message, so that the test controls when it arrives.
    // The job still yields a message; it is the update that ignores it.
    auto late = ui::testing::run_here(std::move(first));
    ASSERT_EQ(late.size(), 1u);
    ASSERT_TRUE(holds<msg::SessionReopened>(late[0]));
    EXPECT_EQ(message_name(late[0]), "SessionReopened");
    // An ignored message starts no further work either.
    EXPECT_TRUE(app::app_update(s, std::move(late[0])).is_none());
    EXPECT_EQ(s.chat.transcript.size(), 2u);  // overtaken: nothing changes
    EXPECT_TRUE(s.chat.generating);

    // The later load still applies after the late message, so dropping the old one did not disturb
    // it.
    ui::testing::settle_app(s, std::move(second));
    EXPECT_TRUE(s.chat.transcript.empty());
    EXPECT_EQ(s.chat.session_id, std::optional<std::string>(empty));
    EXPECT_FALSE(s.chat.generating);
}

TEST_F(ReopenTest, ADatabaseErrorIsShownWithItsTextAndLogged) {
    {
        auto conn = db::pool_checkout(pool);
        // Only the messages table goes. The session row still exists, so the load fails with a
        // database error instead of "session not found". The inner block ends the checkout before
        // the load runs.
        ASSERT_TRUE(raw_connection(*conn).exec_batch("DROP TABLE messages").ok());
    }
    streaming();
    s.screen = common::Screen::History;
    // Calls reopen_session directly and settles the task it returns, with no message in between.
    ui::testing::settle_app(s, reopen_session(s, stored));
    ASSERT_TRUE(s.history_notice);
    EXPECT_NE(s.history_notice->find("Não foi possível reabrir a sessão: "), std::string::npos);
    // The database's own text names the table it could not read, which shows that the cause
    // reaches the user and not just a general failure.
    EXPECT_NE(s.history_notice->find("messages"), std::string::npos) << *s.history_notice;
    EXPECT_TRUE(s.chat.generating);
    EXPECT_EQ(s.chat.transcript.size(), 2u);
    EXPECT_TRUE(capture->contains("Falha ao reabrir sessão: "));
}

}  // namespace
}  // namespace tarnvik::ui::state
