// The chat's row lane on a real SQLite file while the window runs: which refusals are kept
// and tried again (another connection holding `BEGIN EXCLUSIVE`, a database that cannot
// grow), in what order they are stored once the database takes rows again, and what
// becomes of a refusal that can never pass.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/screens/chat/close_rows.hpp"
#include "ui/screens/chat/rows.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A preference the memory extraction keeps, so a mined turn leaves a memory.
constexpr const char* kMinedPrompt =
    "Eu prefiro sempre respostas curtas e diretas no projeto Kestrel.";

class ChatRowsTest : public tarnvik::testing::TempDirTest {
  protected:
    void TearDown() override { log::uninstall(); }
    std::filesystem::path db_path() const { return tmp / "tarnvik.sqlite"; }

    // Another program's connection holding the database's exclusive lock.
    db::sqlite::Connection hold_lock() {
        auto other = db::sqlite::Connection::open(db_path(), db::sqlite::kOpenReadWrite);
        EXPECT_TRUE(other);
        EXPECT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));
        return std::move(*other);
    }
    int64_t count(const std::string& sql) {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(sql);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }
    // The session's messages as a reopened session reads them: role and content.
    std::vector<std::pair<std::string, std::string>> session(const std::string& id) {
        auto conn = db::pool_checkout(pool);
        std::vector<std::pair<std::string, std::string>> out;
        auto messages = db::list_session_messages(*conn, id);
        EXPECT_TRUE(messages.ok());
        if (!messages) return out;
        for (const auto& m : *messages) out.emplace_back(m.role, m.content);
        return out;
    }
    static bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
        const auto end = Clock::now() + bound;
        while (!done() && Clock::now() < end) std::this_thread::sleep_for(20ms);
        return done();
    }
    static size_t lines_with(const log::CaptureSink& capture, std::string_view text) {
        const auto lines = capture.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    void refuse(const std::string& table, const std::string& when, const std::string& why) {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(raw_connection(*conn).exec_batch(
            "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " " + when +
            " BEGIN SELECT RAISE(ABORT, '" + why + "'); END"));
    }

    // The draft's write through a connection that cannot grow the file (its free pages taken
    // first), as on a full disk; `uncap` lets it grow again. The lane may still try it after
    // the test.
    struct CappedDraft {
        std::mutex mu;
        std::optional<db::sqlite::Connection> conn;
        db::DbStatus write(const std::string& value) {
            std::lock_guard lock(mu);
            auto r = conn->execute(
                "INSERT INTO app_settings (key, value) VALUES ('council_draft_v1', ?1) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                value);
            if (!r) return Err(db::DbError(r.error()));
            return {};
        }
        bool uncap() {
            std::lock_guard lock(mu);
            return conn->exec_batch("PRAGMA max_page_count = 4294967294").ok();
        }
    };
    std::shared_ptr<CappedDraft> capped_draft() {
        auto capped = std::make_shared<CappedDraft>();
        auto c = db::sqlite::Connection::open(db_path(), db::sqlite::kOpenReadWrite);
        EXPECT_TRUE(c);
        capped->conn.emplace(std::move(*c));
        EXPECT_TRUE(capped->conn->exec_batch("PRAGMA max_page_count = 1"));
        if (capped->conn->exec_batch("CREATE TABLE disk_filler (b BLOB)")) {
            for (int i = 0; i < 10000; ++i) {
                if (!capped->conn->exec_batch("INSERT INTO disk_filler VALUES (zeroblob(1000))"))
                    break;
            }
        }
        return capped;
    }
    std::optional<NotStored> store_draft(ChatRowLane& rows,
                                         const std::shared_ptr<CappedDraft>& capped,
                                         const std::string& draft) {
        return store_draft_row(
            rows, [capped, draft] { return capped->write(draft); }, draft);
    }

    db::DbPool pool = ui::testing::open_test_pool(db_path());
};

telemetry::event::TelemetryEvent cost_record(std::string model) {
    return telemetry::event::new_telemetry_event("cost", std::move(model), 2, R"({"in":1,"out":1})",
                                                 "chat.completion", std::nullopt);
}

// A row the store can never take (a cost record whose model is longer than the field, a
// prompt or a session a constraint refuses) is logged once with its text and dropped: the
// lane has nothing left to write, so a close does not wait for it, and a later row job
// does not try it again. A dropped prompt or answer keeps its text for the close to keep.
TEST_F(ChatRowsTest, ARefusalThatCannotPassIsLoggedOnceAndDropped) {
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    ASSERT_NO_FATAL_FAILURE(refuse("messages", "WHEN NEW.content = 'Recusado'", "recusado"));
    struct Case {
        const char* what;
        std::function<void(ChatRowLane&)> rows;
        const char* line;
        std::vector<std::string> kept_texts;
    };
    const std::vector<Case> cases = {
        {"a cost record with a 300-byte model",
         [&](ChatRowLane& rows) {
             store_turn_telemetry(rows, pool, cost_record(std::string(300, 'm')));
         },
         "Falha ao gravar telemetria de custo: Campo de telemetria inválido: model",
         {}},
        {"a prompt a constraint refuses",
         [&](ChatRowLane& rows) {
             auto first =
                 store_prompt_rows(rows, pool, 1, PromptSession{std::nullopt, 0, "A"}, "Aceito");
             ASSERT_TRUE(first.message_id);
             auto p = store_prompt_rows(rows, pool, 2, PromptSession{first.session_id, 0, "A"},
                                        "Recusado");
             EXPECT_EQ(p.not_stored, std::optional<std::string>("recusado"));
             EXPECT_FALSE(p.retried);
         },
         "Falha ao persistir prompt: recusado",
         {"Recusado"}},
        {"a session a constraint refuses, and its answer",
         [&](ChatRowLane& rows) {
             ASSERT_NO_FATAL_FAILURE(refuse("sessions", "", "sessões recusadas"));
             auto p =
                 store_prompt_rows(rows, pool, 1, PromptSession{std::nullopt, 0, "B"}, "Pergunta");
             EXPECT_FALSE(p.session_id);
             auto answer = store_answer_rows(
                 rows, pool, AnswerRows{1, std::nullopt, "qwen3", "Resposta", true, std::nullopt});
             ASSERT_TRUE(answer);
             EXPECT_EQ(answer->cause, "sessões recusadas");
             EXPECT_FALSE(answer->retried);
         },
         "Falha ao criar sessão do Council: sessões recusadas",
         {"Pergunta", "Resposta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tmp / std::string(kUnsavedConversationFile));
        ChatRows rows = new_chat_rows();
        ASSERT_NO_FATAL_FAILURE(c.rows(*rows));
        EXPECT_TRUE(all_rows_written(*rows));
        // A later row job tries nothing again.
        store_turn_telemetry(*rows, pool, cost_record("qwen3"));
        EXPECT_EQ(retry_refused_rows(*rows, Clock::now() + 30s), 0u);
        EXPECT_EQ(lines_with(*capture, c.line), 1u);
        std::vector<std::string> kept;
        {
            std::lock_guard lock(rows->mu);
            for (const auto& r : rows->refused_for_good) kept.push_back(r.text);
        }
        EXPECT_EQ(kept, c.kept_texts);
        // The close waits for no retry: a lone cost record goes at once, and a text the
        // database will never take is kept in the file beside it before the window goes.
        RowsAtClose close(rows, db_path(), Clock::now() + 30s);
        auto step = close.poll(Clock::now());
        EXPECT_TRUE(eventually(
            [&] { return (step = close.poll(Clock::now())) != RowsAtClose::Step::Waiting; }));
        if (c.kept_texts.empty()) {
            EXPECT_EQ(step, RowsAtClose::Step::Written);
            EXPECT_FALSE(std::filesystem::exists(tmp / std::string(kUnsavedConversationFile)));
            continue;
        }
        EXPECT_EQ(step, RowsAtClose::Step::Unwritten);
        EXPECT_TRUE(close.text_kept());
        const std::string file =
            tarnvik::testing::read_file(tmp / std::string(kUnsavedConversationFile));
        for (const auto& text : c.kept_texts) EXPECT_NE(file.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE model = 'qwen3'"), 3);
}

// A row that stays refused (the disk is full for it) does not keep the rows behind it
// from being tried: the prompt refused under a lock that has since gone is stored by the
// same round, and what is still refused carries its own cause.
TEST_F(ChatRowsTest, ARetryRoundTriesEveryRowAndEachKeepsItsOwnCause) {
    ChatRows rows = new_chat_rows();
    // The draft's write goes through a connection that cannot grow the file.
    auto capped = capped_draft();
    const auto refused = store_draft(*rows, capped, std::string(200000, 'd'));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->retried);
    {
        std::lock_guard lock(rows->mu);
        ASSERT_EQ(rows->refused.size(), 1u);
        ASSERT_NE(rows->refused[0].cause.find("full"), std::string::npos) << rows->refused[0].cause;
    }
    {
        auto other = hold_lock();
        auto p = store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Trava"},
                                   "Pergunta sob trava");
        ASSERT_TRUE(p.not_stored);
        EXPECT_TRUE(p.retried);
        ASSERT_TRUE(other.exec_batch("ROLLBACK"));
    }
    // Rounds for a second: the draft stays refused in each.
    EXPECT_EQ(retry_refused_rows(*rows, Clock::now() + 1s), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE content = 'Pergunta sob trava'"), 1);
    auto stored = stored_prompt_of(*rows, 1);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->message_id);
    EXPECT_FALSE(stored->not_stored);
    std::lock_guard lock(rows->mu);
    ASSERT_EQ(rows->refused.size(), 1u);
    EXPECT_EQ(rows->refused[0].kind, RowKind::Draft);
    EXPECT_NE(rows->refused[0].cause.find("full"), std::string::npos) << rows->refused[0].cause;
}

// Drafts refused one after another on a full disk: the one kept last replaces the one kept
// before it (a draft saved on every tick would otherwise pile up while the disk is full),
// and once the disk takes rows again the latest text is the stored draft.
TEST_F(ChatRowsTest, ADraftKeptForAnotherTryReplacesTheOneKeptBefore) {
    ChatRows rows = new_chat_rows();
    auto capped = capped_draft();
    const std::string older(200000, 'a'), newer(200000, 'b');
    for (const auto* draft : {&older, &newer}) {
        const auto refused = store_draft(*rows, capped, *draft);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->retried);
        EXPECT_NE(refused->cause.find("full"), std::string::npos) << refused->cause;
        EXPECT_NE(refused->db_code, 0);
    }
    {
        std::lock_guard lock(rows->mu);
        ASSERT_EQ(rows->refused.size(), 1u);
        EXPECT_EQ(rows->refused[0].text, newer);
    }
    ASSERT_TRUE(capped->uncap());
    EXPECT_EQ(retry_refused_rows(*rows, Clock::now() + 30s), 0u);
    EXPECT_EQ(ui::testing::read_setting(pool, "council_draft_v1"), newer);
}

// A turn refused under another program's lock is stored once the lock goes, while the
// window stays open: the prompt first, then its answer in the prompt's session, mined
// from the prompt's row; the window hears of it.
TEST_F(ChatRowsTest, ARefusedTurnIsStoredOnceTheDatabaseTakesRowsAgain) {
    ChatRows rows = new_chat_rows();
    std::mutex mu;
    std::vector<RowsStoredLater> reports;
    report_rows_stored_later(*rows, [&](RowsStoredLater r) {
        std::lock_guard lock(mu);
        reports.push_back(std::move(r));
    });
    auto first =
        store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Kestrel"}, "Primeira");
    ASSERT_TRUE(first.message_id);
    ASSERT_FALSE(store_answer_rows(
        *rows, pool, AnswerRows{1, first.session_id, "qwen3", "Resposta um", true, std::nullopt}));
    {
        auto other = hold_lock();
        auto p = store_prompt_rows(*rows, pool, 2, PromptSession{first.session_id, 0, "Kestrel"},
                                   kMinedPrompt);
        ASSERT_TRUE(p.not_stored);
        EXPECT_TRUE(p.retried);
        auto answer = store_turn_rows(
            *rows, pool, AnswerRows{2, first.session_id, "qwen3", "Entendido.", true, std::nullopt},
            cost_record("qwen3"));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->retried);
        store_prompt_status(*rows, pool, std::nullopt, std::nullopt, 2, "failed");
        EXPECT_FALSE(all_rows_written(*rows));
        ASSERT_TRUE(other.exec_batch("ROLLBACK"));
    }
    // No close and no later row: the lane tries again by itself.
    ASSERT_TRUE(eventually([&] { return all_rows_written(*rows); }));
    EXPECT_EQ(session(*first.session_id),
              (std::vector<std::pair<std::string, std::string>>{{"user", "Primeira"},
                                                                {"advisor", "Resposta um"},
                                                                {"user", kMinedPrompt},
                                                                {"advisor", "Entendido."}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE content = 'Primeira' AND metadata IS "
                    "NULL"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE role = 'user' AND "
                    "json_extract(metadata, '$.status') = 'failed'"),
              1);
    EXPECT_GT(count("SELECT COUNT(*) FROM zuveza_memories"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM telemetry_events WHERE event_type = 'cost'"), 1);
    std::lock_guard lock(mu);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().left, 0u);
    size_t stored = 0;
    for (const auto& r : reports) stored += r.stored;
    EXPECT_EQ(stored, 4u);  // the prompt, its answer, its status, the cost record
    ASSERT_EQ(reports.front().prompts.size(), 1u);
    EXPECT_EQ(reports.front().prompts[0].request, 2u);
    EXPECT_EQ(reports.front().prompts[0].session_id, first.session_id);
    EXPECT_TRUE(reports.front().prompts[0].message_id);
}

// The next turn, sent right after the lock went, is stored after the refused one: the
// session reads every turn in order when reopened, not P0 A0 P2 A2 P1 A1.
TEST_F(ChatRowsTest, ALaterTurnIsStoredAfterTheRefusedOne) {
    ChatRows rows = new_chat_rows();
    auto turn = [&](uint64_t request, const std::optional<std::string>& session,
                    const std::string& prompt) {
        auto p =
            store_prompt_rows(*rows, pool, request, PromptSession{session, 0, "Ordem"}, prompt);
        (void)store_answer_rows(*rows, pool,
                                AnswerRows{request, session.has_value() ? session : p.session_id,
                                           "qwen3", "R" + prompt.substr(1), true, std::nullopt});
        return p;
    };
    auto zero = turn(1, std::nullopt, "P0");
    ASSERT_TRUE(zero.message_id);
    {
        auto other = hold_lock();
        ASSERT_TRUE(turn(2, zero.session_id, "P1").not_stored);
        ASSERT_TRUE(other.exec_batch("ROLLBACK"));
    }
    ASSERT_TRUE(turn(3, zero.session_id, "P2").message_id);
    // What a close would still try.
    EXPECT_EQ(retry_refused_rows(*rows, Clock::now() + 30s), 0u);
    EXPECT_EQ(session(*zero.session_id),
              (std::vector<std::pair<std::string, std::string>>{{"user", "P0"},
                                                                {"advisor", "R0"},
                                                                {"user", "P1"},
                                                                {"advisor", "R1"},
                                                                {"user", "P2"},
                                                                {"advisor", "R2"}}));
}

}  // namespace
}  // namespace tarnvik::ui::chat
