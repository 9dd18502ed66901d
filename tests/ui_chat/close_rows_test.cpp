// The rows at the window's close on a real SQLite file that another connection keeps
// locked: what the bound leaves unwritten is said, kept beside the database and offered by
// the next start.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/settings.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/close_rows.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/state/app_state.hpp"
#include "ui_app/app_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::read_file;

class CloseRowsTest : public tarnvik::testing::TempDirTest {
  protected:
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    std::filesystem::path db_path() const { return tmp / "tarnvik.sqlite"; }
    // The draft's row of the close, as the window writes it.
    void write_draft(RowsAtClose& close, const std::string& text) {
        close.write_draft(
            [pool = pool, text] {
                auto conn = db::pool_checkout(pool);
                if (!conn) return db::DbStatus(Err(std::move(conn).error()));
                return db::set_app_setting(*conn, kCouncilDraftKey, text);
            },
            text);
    }
    // Polls the close as the window does until it is no longer waiting (at most a minute).
    static RowsAtClose::Step finish(RowsAtClose& close) {
        auto step = RowsAtClose::Step::Waiting;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (step == RowsAtClose::Step::Waiting && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            step = close.poll(std::chrono::steady_clock::now());
        }
        return step;
    }
    db::DbPool pool = ui::testing::open_test_pool(db_path());
};

TEST_F(CloseRowsTest, RowsStillRefusedAtTheBoundAreSaidKeptAndOfferedByTheNextStart) {
    common::set_ui_language(common::UiLanguage::Pt);
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    auto other = db::sqlite::Connection::open(db_path(), db::sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));
    ChatRows rows = new_chat_rows();
    // The turn's prompt is refused (its busy wait passes); its answer has no session.
    auto prompt = store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Minha"},
                                    "Minha pergunta");
    ASSERT_TRUE(prompt.not_stored);
    EXPECT_TRUE(store_answer_rows(
        *rows, pool, AnswerRows{1, std::nullopt, "qwen3", "Minha resposta", true, std::nullopt}));
    // The bound has passed already: the dirty draft is the last row tried.
    RowsAtClose close(rows, db_path(), std::chrono::steady_clock::now());
    write_draft(close, "Rascunho novo");
    ASSERT_EQ(finish(close), RowsAtClose::Step::Unwritten);
    // The log names the chat's session, and what the close left unwritten.
    EXPECT_TRUE(capture->contains("Falha ao criar sessão do Council: database is locked"));
    EXPECT_TRUE(capture->contains("Parte da conversa não foi gravada; o texto fica guardado"));
    EXPECT_TRUE(capture->contains("o prompt, a resposta, o rascunho"));
    log::uninstall();
    const auto kept = tmp / "unsaved-conversation.txt";
    const std::string notice = close.unwritten_notice();
    EXPECT_NE(notice.find("Não foi possível gravar no banco de dados: o prompt, a resposta, o "
                          "rascunho ("),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("O texto fica guardado em " + kept.string()), std::string::npos)
        << notice;
    EXPECT_NE(notice.find("Feche a janela de novo para sair."), std::string::npos) << notice;
    const std::string text = read_file(kept);
    for (const char* part : {"## Prompt\n\nMinha pergunta\n", "## Resposta\n\nMinha resposta\n",
                             "## Rascunho\n\nRascunho novo\n"})
        EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));

    // The next start offers the prompt and the draft back as the draft; the readable copy
    // stays for the operator.
    auto s = state::new_app_state(pool, {});
    ASSERT_TRUE(s.recovery);
    EXPECT_EQ(s.recovery->draft, std::optional<std::string>("Minha pergunta\n\nRascunho novo"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "unsaved-draft.txt"));
    EXPECT_TRUE(std::filesystem::exists(kept));
    // Taken once: a second start finds the stored draft alone.
    auto again = state::new_app_state(pool, {});
    ASSERT_TRUE(again.recovery);
    EXPECT_EQ(again.recovery->draft, s.recovery->draft);
}

// The database refuses the turn's prompt, its answer and the draft for good (a constraint)
// and the conversation's file is a FIFO: the notice names the file that holds the prompt
// and the draft for the next start, and says that none of the three texts, the answer's
// among them, is in the conversation's file, in each interface language; so does the log.
TEST_F(CloseRowsTest, ATextAKeptFileDidNotTakeIsSaidWithTheFileThatHoldsTheOthers) {
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(raw_connection(*conn).exec_batch(
            "CREATE TRIGGER refuse_rows BEFORE INSERT ON messages "
            "BEGIN SELECT RAISE(ABORT, 'recusada'); END;"
            "CREATE TRIGGER refuse_draft BEFORE INSERT ON app_settings "
            "WHEN NEW.key = 'council_draft_v1' BEGIN SELECT RAISE(ABORT, 'recusada'); END"));
    }
    const auto conversation = tmp / "unsaved-conversation.txt";
    const auto draft = tmp / "unsaved-draft.txt";
    ASSERT_EQ(::mkfifo(conversation.c_str(), 0600), 0);
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("info"), {capture});
    ChatRows rows = new_chat_rows();
    auto prompt = store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Minha"},
                                    "Minha pergunta");
    ASSERT_TRUE(prompt.session_id);
    ASSERT_EQ(prompt.not_stored, std::optional<std::string>("recusada"));
    EXPECT_TRUE(store_answer_rows(
        *rows, pool,
        AnswerRows{1, prompt.session_id, "qwen3", "Minha resposta", true, std::nullopt}));
    RowsAtClose close(rows, db_path(), std::chrono::steady_clock::now() + 30s);
    write_draft(close, "Rascunho novo");
    ASSERT_EQ(finish(close), RowsAtClose::Step::Unwritten);
    EXPECT_FALSE(close.text_kept());
    EXPECT_TRUE(close.text_held());  // the draft's file holds the prompt and the draft
    EXPECT_EQ(read_file(draft), "Minha pergunta\n\nRascunho novo\n\n");
    EXPECT_TRUE(ui::testing::logged(
        *capture, {"WARN", "Parte da conversa não foi gravada; o texto fica guardado",
                   "rows=\"o prompt, a resposta, o rascunho\"", "path=\"" + draft.string() + "\"",
                   "kept=\"o prompt, o rascunho\""}));
    EXPECT_TRUE(ui::testing::logged(
        *capture, {"ERROR", "O texto não gravado não foi guardado num dos arquivos",
                   "rows=\"o prompt, a resposta, o rascunho\"",
                   "path=\"" + conversation.string() + "\"", "keep_error=\"not a regular file\""}));
    EXPECT_FALSE(capture->contains("nem guardada"));
    log::uninstall();
    const struct {
        common::UiLanguage lang;
        std::string held;
        std::string refused;
    } cases[] = {
        {common::UiLanguage::Pt,
         "O texto que a próxima abertura oferece de volta (o prompt, o rascunho) fica guardado "
         "em " +
             draft.string() + ".",
         "Não foi possível guardar o prompt, a resposta, o rascunho em " + conversation.string() +
             " (not a regular file)."},
        {common::UiLanguage::En,
         "The text the next start offers back (the prompt, the draft) is kept in " +
             draft.string() + ".",
         "Could not keep the prompt, the answer, the draft in " + conversation.string() +
             " (not a regular file)."},
        {common::UiLanguage::Zh,
         "下次启动时重新提供的文本（提示, 草稿）保存在 " + draft.string() + "。",
         "无法将提示, 回答, 草稿保存到 " + conversation.string() + "（not a regular file）。"},
    };
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        const std::string notice = close.unwritten_notice();
        EXPECT_NE(notice.find(c.held), std::string::npos) << notice;
        EXPECT_NE(notice.find(c.refused), std::string::npos) << notice;
    }
}

// Only the answer is refused for good (its prompt is stored): the conversation's file holds
// it, and the notice does not promise that the next start offers it back, since the draft's
// file, which the next start reads, takes no answer.
TEST_F(CloseRowsTest, AnAnswerKeptAloneIsNotPromisedBack) {
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(raw_connection(*conn).exec_batch(
            "CREATE TRIGGER refuse_answers BEFORE INSERT ON messages WHEN NEW.role = 'advisor' "
            "BEGIN SELECT RAISE(ABORT, 'recusada'); END"));
    }
    ChatRows rows = new_chat_rows();
    auto prompt = store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Minha"},
                                    "Minha pergunta");
    ASSERT_TRUE(prompt.session_id);
    ASSERT_FALSE(prompt.not_stored);
    EXPECT_TRUE(store_answer_rows(
        *rows, pool,
        AnswerRows{1, prompt.session_id, "qwen3", "Minha resposta", true, std::nullopt}));
    RowsAtClose close(rows, db_path(), std::chrono::steady_clock::now() + 30s);
    ASSERT_EQ(finish(close), RowsAtClose::Step::Unwritten);
    const auto conversation = tmp / "unsaved-conversation.txt";
    EXPECT_NE(read_file(conversation).find("Minha resposta"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(tmp / "unsaved-draft.txt"));
    const std::string notice = close.unwritten_notice();
    EXPECT_NE(notice.find("O texto fica guardado em " + conversation.string() +
                          "; a próxima abertura não o oferece de volta."),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find("a próxima abertura o oferece de volta"), std::string::npos) << notice;
}

// A prompt refused while another program held the lock, then a new conversation's first
// prompt once the lock is gone: the new prompt's job first stores the refused prompt and
// its answer, in a session of their own, not the later conversation's.
TEST_F(CloseRowsTest, ARefusedPromptTriedAgainKeepsToItsOwnConversation) {
    auto other = db::sqlite::Connection::open(db_path(), db::sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec_batch("BEGIN EXCLUSIVE"));
    ChatRows rows = new_chat_rows();
    ASSERT_TRUE(store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Antiga"},
                                  "Pergunta antiga")
                    .not_stored);
    EXPECT_TRUE(store_answer_rows(
        *rows, pool, AnswerRows{1, std::nullopt, "qwen3", "Resposta antiga", true, std::nullopt}));
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    // "Nova conversa" after the refusal: sends above 1 belong to the new one.
    auto later =
        store_prompt_rows(*rows, pool, 2, PromptSession{std::nullopt, 1, "Nova"}, "Pergunta nova");
    ASSERT_TRUE(later.session_id);
    {
        std::lock_guard lock(rows->mu);
        EXPECT_TRUE(rows->refused.empty());
    }

    EXPECT_EQ(retry_refused_rows(*rows, std::chrono::steady_clock::now() + 30s), 0u);
    auto conn = db::pool_checkout(pool);
    auto& raw = raw_connection(*conn);
    auto st =
        raw.prepare("SELECT m.session_id, m.role, m.content FROM messages m ORDER BY m.rowid");
    ASSERT_TRUE(st);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    while (*st->step())
        got.emplace_back(st->column_text(0), st->column_text(1), st->column_text(2));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<2>(got[0]), "Pergunta antiga");
    EXPECT_NE(std::get<0>(got[0]), *later.session_id);
    EXPECT_EQ(got[1], std::make_tuple(std::get<0>(got[0]), std::string("advisor"),
                                      std::string("Resposta antiga")));
    EXPECT_EQ(got[2], std::make_tuple(*later.session_id, std::string("user"),
                                      std::string("Pergunta nova")));
}

// A prompt row the database refuses for good (a constraint) in a session that exists: its
// answer is stored in the session at once, not held for a retry, and nothing is mined
// from a turn whose question is not stored; the prompt's text stays for the close.
TEST_F(CloseRowsTest, AnAnswerBehindAPromptRefusedForGoodIsStoredAndNotMined) {
    ChatRows rows = new_chat_rows();
    auto first =
        store_prompt_rows(*rows, pool, 1, PromptSession{std::nullopt, 0, "Uma"}, "Primeira");
    ASSERT_TRUE(first.session_id);
    auto conn = db::pool_checkout(pool);
    auto& raw = raw_connection(*conn);
    ASSERT_TRUE(
        raw.exec_batch("CREATE TRIGGER refuse_second BEFORE INSERT ON messages "
                       "WHEN NEW.role = 'user' AND NEW.content LIKE 'Eu prefiro%' "
                       "BEGIN SELECT RAISE(ABORT, 'recusada'); END"));
    auto second =
        store_prompt_rows(*rows, pool, 2, PromptSession{first.session_id, 0, "Uma"},
                          "Eu prefiro sempre respostas curtas e diretas no projeto Kestrel.");
    ASSERT_EQ(second.not_stored, std::optional<std::string>("recusada"));
    EXPECT_FALSE(second.retried);
    EXPECT_FALSE(store_answer_rows(
        *rows, pool, AnswerRows{2, first.session_id, "qwen3", "Entendido.", true, std::nullopt}));
    EXPECT_TRUE(all_rows_written(*rows));
    auto st =
        raw.prepare("SELECT role, content FROM messages WHERE session_id = ?1 ORDER BY rowid");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, *first.session_id));
    std::vector<std::pair<std::string, std::string>> got;
    while (*st->step()) got.emplace_back(st->column_text(0), st->column_text(1));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"user", "Primeira"},
                                                                     {"advisor", "Entendido."}}));
    auto memories = raw.prepare("SELECT COUNT(*) FROM zuveza_memories");
    ASSERT_TRUE(memories && *memories->step());
    EXPECT_EQ(memories->column_int64(0), 0);
    std::lock_guard lock(rows->mu);
    ASSERT_EQ(rows->refused_for_good.size(), 1u);
    EXPECT_EQ(rows->refused_for_good[0].kind, RowKind::Prompt);
}

}  // namespace
}  // namespace tarnvik::ui::chat
