// The chat in the running window (offscreen) on a real database file: a prompt typed into
// the composer and sent with Enter is answered by a loopback OpenAI-compatible server
// configured as a custom brain, or by a tiny local GGUF model; stop, failure and retry. The
// real AppWindow, update loop, "ai-stream" channel and tasks; the database is read after.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "db/brains/brains.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "support/gguf/gguf_fixture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/state/app_state.hpp"
#include "ui_app/app_test_support.hpp"
#include "window_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace std::chrono_literals;
using app::AppWindow;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
namespace msg = state::msg;

using testing::sse_token;

class WindowChatTest : public testing::WindowTestBase {
  protected:
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }

    void boot(AppWindow& w) {
        w.show();
        ASSERT_TRUE(settle(w, [&] {
            return state::current_ai_event_sender(w.state().ai_event_slot).has_value() &&
                   ui::testing::panels_booted(w.state());
        }));
    }

    // `server` answers every prompt with `tokens`, one each `gap`, and is stored as a custom
    // brain; boot_with_brain waits for the window to list it.
    void serve_answer(HttpStandIn& server, const std::vector<std::string>& tokens,
                      std::chrono::milliseconds gap, const std::string& model = "qwen3") {
        std::vector<std::string> chunks;
        for (const auto& t : tokens) chunks.push_back(sse_token(t));
        chunks.push_back("data: [DONE]\n\n");
        server.on("POST", "/v1/chat/completions", StubResponse::sse(std::move(chunks), gap));
        add_custom_brain(server.base_url() + "/v1", model);
    }
    void boot_with_brain(AppWindow& w) {
        ASSERT_NO_FATAL_FAILURE(boot(w));
        ASSERT_TRUE(settle(w, [&] { return !w.state().credentials.custom_brains.empty(); }));
    }

    // Another program's connection to the database file, in `other`, holding `begin`'s lock
    // (declared after the window, it closes first, so a failed check leaves no lock behind).
    void lock_database(std::optional<db::sqlite::Connection>& other, const char* begin) {
        auto conn =
            db::sqlite::Connection::open(tmp / "tarnvik.sqlite", db::sqlite::kOpenReadWrite);
        ASSERT_TRUE(conn);
        other.emplace(std::move(*conn));
        ASSERT_TRUE(other->exec_batch(begin));
    }

    // "Guarde isto" sent to the booted window, its answer streamed while another program
    // takes the database's write lock (in `other`): the answer is whole and its row waits.
    void answer_waits_for_a_lock(AppWindow& w, std::optional<db::sqlite::Connection>& other) {
        ASSERT_NO_FATAL_FAILURE(boot_with_brain(w));
        ASSERT_NO_FATAL_FAILURE(type_and_enter(w, QString::fromUtf8("Guarde isto")));
        // The stream has begun: the prompt's rows and the recall's are written.
        ASSERT_TRUE(settle(w, [&] {
            return w.state().chat.transcript.size() == 2 &&
                   !w.state().chat.transcript[1].content.empty() && rows_written(w);
        }));
        ASSERT_NO_FATAL_FAILURE(lock_database(other, "BEGIN IMMEDIATE"));
        ASSERT_TRUE(settle(w, [&] { return !w.state().chat.generating; }));
        ASSERT_FALSE(rows_written(w));  // the answer's row waits for the lock
    }
    // `prompt` typed and left a moment, so the autosave has stored it as the draft, then sent
    // while another program holds the database's exclusive lock (in `other`): the prompt's
    // rows and the draft's clear are refused, the answer arrives all the same.
    void send_a_saved_draft_under_a_lock(AppWindow& w, std::optional<db::sqlite::Connection>& other,
                                         const std::string& prompt) {
        ASSERT_NO_FATAL_FAILURE(boot_with_brain(w));
        w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{prompt}});
        w.dispatch(msg::UiTick{state::now_instant() + 1s, state::wall_clock_now()});
        ASSERT_TRUE(settle(w, [&] { return !w.state().chat.draft_dirty && rows_written(w); }));
        ASSERT_EQ(ui::testing::read_setting(pool, "council_draft_v1"), prompt);
        ASSERT_NO_FATAL_FAILURE(lock_database(other, "BEGIN EXCLUSIVE"));
        w.dispatch(msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
        ASSERT_TRUE(settle(
            w, [&] { return !w.state().chat.generating && w.state().chat.notice.has_value(); }));
        ASSERT_FALSE(rows_written(w));
    }
    // Every row job and every task of the window has ended, and what they sent has landed.
    void settle_rows(AppWindow& w) {
        ASSERT_TRUE(settle(w, [&] { return rows_written(w) && w.jobs_running() == 0; }));
        settle(
            w, [] { return false; }, 300ms);
    }

    // Closes the window as its title bar does; the window, to watch whether it stays.
    static QWidget* close_window(AppWindow& w) {
        QWidget* window = kit::qt::root_widget(w.host())->window();
        window->close();
        return window;
    }

    int64_t count(std::string_view sql) {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(sql);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }
    std::vector<db::StoredMessage> stored(const AppWindow& w) {
        auto conn = db::pool_checkout(pool);
        return *db::list_session_messages(*conn, w.state().chat.session_id.value_or(""));
    }
    // Every job writing the chat's rows has run.
    static bool rows_written(const AppWindow& w) { return w.state().chat.rows->lane->idle(); }
    std::optional<std::string> prompt_status(const AppWindow& w) {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(
            "SELECT json_extract(metadata, '$.status') FROM messages WHERE session_id = ?1 AND "
            "role = 'user'");
        (void)st->bind_text(1, w.state().chat.session_id.value_or(""));
        if (!*st->step()) return std::nullopt;
        return st->column_optional_text(0);
    }
};

TEST_F(WindowChatTest, APromptTypedAndSentIsAnsweredByALoopbackCustomBrainAndStored) {
    HttpStandIn server;
    serve_answer(server, {"Olá! ", "Tudo ótimo."}, 20ms);
    AppWindow w(pool);
    boot_with_brain(w);
    EXPECT_EQ(w.state().chat.brain_labels, (std::vector<std::string>{"AUTO", "Casa — qwen3"}));

    type_and_enter(w, QString::fromUtf8("Tudo bem?"));
    ASSERT_TRUE(w.state().chat.generating);
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat.generating && rows_written(w); }));
    EXPECT_FALSE(w.state().chat.notice) << *w.state().chat.notice;
    ASSERT_EQ(w.state().chat.transcript.size(), 2u);
    EXPECT_EQ(w.state().chat.transcript[1].content, "Olá! Tudo ótimo.");
    EXPECT_TRUE(kit::find_text(app::app_view(w.state()), "Olá! Tudo ótimo."));
    EXPECT_TRUE(w.state().chat.composer_text.empty());

    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE session_type = 'conclave'"), 1);
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].role, "user");
    EXPECT_EQ(rows[0].content, "Tudo bem?");
    EXPECT_EQ(rows[1].role, "advisor");
    EXPECT_EQ(rows[1].advisor_id, std::optional<std::string>("qwen3"));
    EXPECT_EQ(rows[1].content, "Olá! Tudo ótimo.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE operation = 'chat.completion' "
                    "AND event_type = 'cost' AND status = 'completed' AND model = 'qwen3'"),
              1);
    // The brain got the system prompt and the prompt as an OpenAI-compatible request.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_NE(server.requests()[0].body.find("\"content\":\"Tudo bem?\""), std::string::npos);
}

// Closing the window while the answer's row is still being written (another program holds
// the database's write lock): the window stays, showing the saving line, until the row is
// stored, and only then closes; the process leaves right after the window.
TEST_F(WindowChatTest, AClosedWindowStaysUntilTheAnswersRowIsStored) {
    HttpStandIn server;
    serve_answer(server, {"Resposta ", "longa."}, 300ms);
    AppWindow w(pool);
    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(answer_waits_for_a_lock(w, other));

    QWidget* window = close_window(w);
    settle(
        w, [] { return false; }, 300ms);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(kit::qt::widget_for_id(w.host(), app::kSavingLineId));
    EXPECT_FALSE(kit::qt::widget_for_id(w.host(), "chat-composer"));
    // Another close while the rows are written changes nothing.
    window->close();
    EXPECT_TRUE(window->isVisible());

    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
    EXPECT_TRUE(rows_written(w));
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "Guarde isto");
    EXPECT_EQ(rows[1].role, "advisor");
    EXPECT_EQ(rows[1].content, "Resposta longa.");
}

// Another program holds the database's write lock from before the send until after the
// window was closed: the prompt's rows are refused once (their busy wait passes) and the
// answer's wait for them. The close tries them again within its bound, and once the lock
// goes both are stored, the answer in the prompt's session.
TEST_F(WindowChatTest, AClosedWindowTriesTheRefusedRowsAgainOnceTheLockGoes) {
    HttpStandIn server;
    serve_answer(server, {"Guardada ", "depois."}, 20ms);
    AppWindow w(pool);
    boot_with_brain(w);

    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(lock_database(other, "BEGIN EXCLUSIVE"));
    type_and_enter(w, QString::fromUtf8("Guarde mesmo assim"));
    ASSERT_TRUE(settle(
        w, [&] { return !w.state().chat.generating && w.state().chat.transcript.size() == 2; }));
    QWidget* window = close_window(w);
    EXPECT_TRUE(window->isVisible());
    // The prompt's rows were refused: the chat has said so.
    ASSERT_TRUE(settle(w, [&] { return w.state().chat.notice.has_value(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(kit::qt::widget_for_id(w.host(), app::kSavingLineId));

    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE session_type = 'conclave'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN sessions s ON s.id = m.session_id "
                    "WHERE m.role = 'user' AND m.content = 'Guarde mesmo assim'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN sessions s ON s.id = m.session_id "
                    "WHERE m.role = 'advisor' AND m.content = 'Guardada depois.'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT session_id) FROM messages"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE operation = 'chat.completion'"),
              1);
}

// A custom brain whose model name is longer than the cost record's model field: the turn
// is stored, the refused cost record is one ERROR line, and the window's close does not
// wait for a row the store can never take.
TEST_F(WindowChatTest, ACostRecordTheStoreRefusesIsOneLineAndHoldsNoClose) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    HttpStandIn server;
    serve_answer(server, {"Resposta ", "curta."}, 20ms, std::string(300, 'm'));
    AppWindow w(pool);
    boot_with_brain(w);
    type_and_enter(w, QString::fromUtf8("Tudo bem?"));
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat.generating && rows_written(w); }));
    QWidget* window = close_window(w);
    const bool closed = settle(w, [&] { return !window->isVisible(); });
    const auto lines = capture->lines();
    log::uninstall();
    EXPECT_TRUE(closed);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find(
                                           "Falha ao gravar telemetria de custo: Campo de "
                                           "telemetria inválido: model") != std::string::npos;
                            }),
              1);
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].content, "Resposta curta.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE event_type = 'cost'"), 0);
}

// Another program holds the database's lock through a whole turn, and lets go while the
// window stays open: the prompt and the answer are stored within moments, in the
// prompt's session, and the notice that said they would be tried again says they are.
TEST_F(WindowChatTest, ARefusedTurnIsStoredWhileTheWindowStaysOpen) {
    HttpStandIn server;
    serve_answer(server, {"Guardada ", "depois."}, 20ms);
    AppWindow w(pool);
    boot_with_brain(w);
    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(lock_database(other, "BEGIN EXCLUSIVE"));
    type_and_enter(w, QString::fromUtf8("Guarde mesmo assim"));
    ASSERT_TRUE(settle(w, [&] {
        return !w.state().chat.generating && rows_written(w) && w.state().chat.notice &&
               w.state().chat.notice->find("O prompt e a resposta") != std::string::npos;
    }));
    EXPECT_NE(w.state().chat.notice->find("A gravação é tentada de novo em instantes"),
              std::string::npos)
        << *w.state().chat.notice;
    EXPECT_FALSE(w.state().chat.session_id);

    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_TRUE(settle(w, [&] {
        return w.state().chat.notice &&
               *w.state().chat.notice == "A conversa foi gravada no banco de dados.";
    })) << w.state().chat.notice.value_or("");
    ASSERT_TRUE(w.state().chat.session_id);
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "Guarde mesmo assim");
    EXPECT_EQ(rows[1].role, "advisor");
    EXPECT_EQ(rows[1].content, "Guardada depois.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE operation = 'chat.completion'"),
              1);
    EXPECT_TRUE(kit::qt::root_widget(w.host())->window()->isVisible());
}

// The database lets go just after the answer ends: the answer's job stores the waiting
// prompt first, then the answer, and the draft's clear is stored with them while the window
// stays open. The chat then says the conversation is stored; no text says a row was not.
TEST_F(WindowChatTest, RowsStoredAsTheAnswerEndsLeaveNoTextSayingTheyWereNot) {
    HttpStandIn server;
    serve_answer(server, {"Guardada ", "logo."}, 20ms);
    AppWindow w(pool);
    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(send_a_saved_draft_under_a_lock(w, other, "Guarde isto"));
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_NO_FATAL_FAILURE(settle_rows(w));

    EXPECT_EQ(w.state().chat.notice,
              std::optional<std::string>("A conversa foi gravada no banco de dados."));
    EXPECT_FALSE(kit::find_text_containing(app::app_view(w.state()), "não foi guardad"));
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "Guarde isto");
    EXPECT_EQ(rows[1].content, "Guardada logo.");
    EXPECT_EQ(ui::testing::read_setting(pool, "council_draft_v1"), std::optional<std::string>(""));
    EXPECT_TRUE(kit::qt::root_widget(w.host())->window()->isVisible());
}

// The same sent prompt with the window closed before the lock goes: the close stores the
// rows and the draft's clear, and the next start offers nothing back.
TEST_F(WindowChatTest, ASentPromptIsNotOfferedBackByTheNextStart) {
    HttpStandIn server;
    serve_answer(server, {"Guardada ", "depois."}, 20ms);
    {
        AppWindow w(pool);
        std::optional<db::sqlite::Connection> other;
        ASSERT_NO_FATAL_FAILURE(send_a_saved_draft_under_a_lock(w, other, "Guarde isto"));
        QWidget* window = close_window(w);
        EXPECT_TRUE(window->isVisible());
        ASSERT_TRUE(other->exec_batch("ROLLBACK"));
        ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
        ASSERT_EQ(stored(w).size(), 2u);
    }
    EXPECT_EQ(ui::testing::read_setting(pool, "council_draft_v1"), std::optional<std::string>(""));
    const auto next = state::new_app_state(pool, {});
    EXPECT_FALSE(next.recovery);
}

// Behind the saving line nothing starts new work: Ctrl+Enter does not send the composer's
// next prompt (it would be stored, never answered, as the window goes). That unsent prompt
// is a dirty draft, written as one more of the close's rows once the lock goes.
TEST_F(WindowChatTest, BehindTheSavingLineKeysStartNothingAndTheDraftIsStored) {
    HttpStandIn server;
    serve_answer(server, {"Resposta ", "longa."}, 300ms);
    AppWindow w(pool);
    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(answer_waits_for_a_lock(w, other));

    // The next prompt, typed and not sent.
    w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{"Outra pergunta"}});
    ASSERT_TRUE(w.state().chat.draft_dirty);
    QWidget* window = close_window(w);
    ASSERT_TRUE(window->isVisible());
    activate(w);
    key(w, Qt::Key_Return, Qt::ControlModifier);
    settle(
        w, [] { return false; }, 300ms);
    EXPECT_EQ(w.state().chat.request_seq, 1u);
    EXPECT_EQ(w.state().chat.transcript.size(), 2u);
    EXPECT_EQ(server.request_count(), 1u);

    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key = 'council_draft_v1' AND "
                    "value = 'Outra pergunta'"),
              1);
}

// A dirty draft under another program's lock: the close does not wait on the window's
// thread for it (the saving line shows), and the draft is stored once the lock goes.
TEST_F(WindowChatTest, ADirtyDraftUnderALockIsWrittenBehindTheSavingLine) {
    AppWindow w(pool);
    boot(w);
    w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{"Rascunho sob trava"}});
    std::optional<db::sqlite::Connection> other;
    ASSERT_NO_FATAL_FAILURE(lock_database(other, "BEGIN IMMEDIATE"));
    QWidget* window = close_window(w);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(kit::qt::widget_for_id(w.host(), app::kSavingLineId));
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings WHERE key = 'council_draft_v1' AND "
                    "value = 'Rascunho sob trava'"),
              1);
}

TEST_F(WindowChatTest, StopDuringAStreamThenAFailingBrainAndItsRetry) {
    HttpStandIn server;
    serve_answer(server, std::vector<std::string>(50, "palavra "), 200ms);
    AppWindow w(pool);
    boot_with_brain(w);

    type_and_enter(w, QString::fromUtf8("Conte devagar"));
    ASSERT_TRUE(settle(w, [&] {
        return w.state().chat.transcript.size() == 2 &&
               !w.state().chat.transcript[1].content.empty();
    }));
    w.dispatch(msg::Chat{chat::chat_msg::CancelAi{}});
    EXPECT_FALSE(w.state().chat.generating);
    const std::string stopped = w.state().chat.transcript[1].content;
    EXPECT_NE(stopped.find("palavra"), std::string::npos);
    EXPECT_EQ(stopped.substr(stopped.size() -
                             std::string("\n\n[Geração interrompida pelo operador]").size()),
              "\n\n[Geração interrompida pelo operador]");
    ASSERT_TRUE(settle(w, [&] { return rows_written(w); }));
    EXPECT_EQ(prompt_status(w), std::optional<std::string>("cancelled"));
    EXPECT_TRUE(server.wait_for_client_close(1, 10s));  // the transfer was cut, not drained
    // Nothing of the stopped stream lands afterwards.
    QThread::msleep(400);
    settle(
        w, [] { return false; }, 200ms);
    EXPECT_EQ(w.state().chat.transcript[1].content, stopped);

    // A brain that fails before any content.
    server.on("POST", "/v1/chat/completions",
              StubResponse::json(500, R"({"error":{"message":"boom"}})"));
    w.dispatch(msg::NewCouncilSession{});
    type_and_enter(w, QString::fromUtf8("De novo"));
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat.generating && rows_written(w); }));
    ASSERT_TRUE(w.state().chat.notice);
    EXPECT_EQ(
        *w.state().chat.notice,
        "A geração não foi concluída. Tente novamente; se persistir, teste o brain na aba Brains.");
    EXPECT_EQ(prompt_status(w), std::optional<std::string>("failed"));
    ASSERT_EQ(w.state().chat.transcript.size(), 1u);  // the empty answer went away
    auto view = app::app_view(w.state());
    auto retry = kit::find_button(view, "Tentar de novo");
    ASSERT_TRUE(retry);
    EXPECT_TRUE(kit::find_button(view, "IAs & Chaves"));

    // The retry resends the stored prompt in place.
    server.on("POST", "/v1/chat/completions",
              StubResponse::sse({sse_token("Agora sim."), "data: [DONE]\n\n"}));
    w.dispatch(*retry.press_message<state::Message>());
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat.generating && rows_written(w); }));
    ASSERT_EQ(w.state().chat.transcript.size(), 2u);
    EXPECT_EQ(w.state().chat.transcript[1].content, "Agora sim.");
    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "De novo");
    EXPECT_EQ(rows[1].content, "Agora sim.");
    EXPECT_NE(server.requests().back().body.find("De novo"), std::string::npos);
}

TEST_F(WindowChatTest, TheTinyLocalModelAnswersTheSameWay) {
    tarnvik::testing::GgufFixture f;
    f.name = "tiny-chat";
    f.weights = tarnvik::testing::GgufFixture::Weights::Scripted;
    const std::string space = "\xE2\x96\x81";
    f.scripted_logits = {
        {space + "world", 10.0f}, {space + "model", 9.0f}, {space + "ok", 8.0f}, {"</s>", 7.0f}};
    const auto model = tmp / "tiny-chat.gguf";
    ASSERT_TRUE(tarnvik::testing::write_gguf_fixture(model, f));
    env.set("TARNVIK_GGUF_MODEL", model.string());
    env.set("TARNVIK_GGUF_TEMPERATURE", "0");
    env.set("TARNVIK_GGUF_REPEAT_PENALTY", "4");
    env.set("TARNVIK_GGUF_THREADS", "2");
    env.set("TARNVIK_GGUF_MAX_TOKENS", "16");

    AppWindow w(pool);
    boot(w);
    w.dispatch(msg::Chat{chat::chat_msg::ChatBrainPicked{"GGUF Local — tiny-chat"}});
    type_and_enter(w, QString::fromUtf8("hello"));
    ASSERT_TRUE(w.state().chat.generating);
    ASSERT_TRUE(settle(
        w, [&] { return !w.state().chat.generating && rows_written(w); }, 120s));
    EXPECT_FALSE(w.state().chat.notice) << *w.state().chat.notice;
    ASSERT_EQ(w.state().chat.transcript.size(), 2u);
    EXPECT_EQ(w.state().chat.transcript[1].content, "world model ok");
    EXPECT_EQ(w.state().chat.transcript[1].label, std::optional<std::string>("tiny-chat"));
    ASSERT_TRUE(w.state().chat.last_metrics);
    EXPECT_TRUE(w.state().chat.last_context_plan);
    EXPECT_TRUE(kit::find_text_containing(app::app_view(w.state()), "GGUF · TTFT"));

    const auto rows = stored(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].role, "advisor");
    EXPECT_EQ(rows[1].advisor_id, std::optional<std::string>("tiny-chat"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE session_type = 'conclave'"), 1);
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM telemetry_events WHERE operation = 'chat.completion' "
            "AND json_extract(payload, '$.measurement') = 'llama.cpp' AND latency_ms IS NOT NULL"),
        1);
}

}  // namespace
}  // namespace tarnvik::ui::chat
