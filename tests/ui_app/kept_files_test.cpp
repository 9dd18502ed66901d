// The files a close keeps unwritten texts in, beside a real database file: only a private
// regular file takes them (a link, a second name of a file outside the data folder, a FIFO
// or a device is refused without blocking and said, with the file that took the text; an
// existing file keeps its earlier text and is made 0600), and the next start offers a kept
// draft back after the stored one, never in its place, reading no link.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "db/error.hpp"
#include "db/settings.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/close_rows.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::chat {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnvik::testing::mode_of;
using tarnvik::testing::read_file;
using tarnvik::testing::write_file;

constexpr const char* kDraft = "Rascunho que o banco recusou";

class KeptFilesTest : public tarnvik::testing::TempDirTest {
  protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        log::uninstall();
        common::set_ui_language(common::UiLanguage::Pt);
    }
    // The data folder; beside it, a file of the operator's that a kept file may lead to.
    fs::path data() const { return tmp / "data"; }
    fs::path elsewhere() const { return tmp / "elsewhere.txt"; }
    fs::path db_path() const { return data() / "tarnvik.sqlite"; }
    fs::path conversation() const { return data() / std::string(kUnsavedConversationFile); }
    fs::path draft() const { return data() / std::string(kUnsavedDraftFile); }
    bool made_data = fs::create_directories(data());
    db::DbPool pool = ui::testing::open_test_pool(db_path());
};

// The close of a draft the database refuses (busy), past its bound: its text is kept.
struct Closed {
    RowsAtClose::Step step = RowsAtClose::Step::Waiting;
    std::string notice;
    bool kept = false;
};
Closed close_with_a_refused_draft(const fs::path& db_path) {
    RowsAtClose close(new_chat_rows(), db_path, std::chrono::steady_clock::now());
    close.write_draft(
        [] {
            return db::DbStatus(Err(db::DbError::sqlite(db::sqlite::kBusy, "database is locked")));
        },
        kDraft);
    Closed out;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (out.step == RowsAtClose::Step::Waiting && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        out.step = close.poll(std::chrono::steady_clock::now());
    }
    out.notice = close.unwritten_notice();
    out.kept = close.text_kept();
    return out;
}

TEST_F(KeptFilesTest, OnlyAPrivateRegularFileTakesTheKeptText) {
    enum class Odd { Fifo, Device, Link, HardLink, Shared };
    const struct Case {
        const char* what;
        bool at_draft;  // the odd file is unsaved-draft.txt, else unsaved-conversation.txt
        Odd odd;
        const char* refusal;  // none: kept
    } cases[] = {
        {"a FIFO as the conversation's file", false, Odd::Fifo, "not a regular file"},
        {"a FIFO as the draft's file", true, Odd::Fifo, "not a regular file"},
        {"a device as the conversation's file", false, Odd::Device, "not a regular file"},
        {"a device as the draft's file", true, Odd::Device, "not a regular file"},
        {"a link as the conversation's file", false, Odd::Link, "is a symbolic link"},
        {"a link as the draft's file", true, Odd::Link, "is a symbolic link"},
        {"a second name of an outside file as the conversation's file", false, Odd::HardLink,
         "is a hard link"},
        {"a second name of an outside file as the draft's file", true, Odd::HardLink,
         "is a hard link"},
        {"a readable file of an earlier close", false, Odd::Shared, nullptr},
        {"a readable draft of an earlier close", true, Odd::Shared, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(conversation());
        fs::remove(draft());
        const fs::path odd = c.at_draft ? draft() : conversation();
        write_file(elsewhere(), "de outro lugar\n");
        fs::permissions(elsewhere(), fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
        switch (c.odd) {
            case Odd::Fifo:
                ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
                break;
            case Odd::Device:
                // The null device's numbers; only a privileged run may make the node.
                if (::mknod(odd.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                    std::printf("skipped without the right to make a device: %s\n", c.what);
                    continue;
                }
                break;
            case Odd::Link:
                fs::create_symlink(elsewhere(), odd);
                break;
            case Odd::HardLink:
                fs::create_hard_link(elsewhere(), odd);
                break;
            case Odd::Shared:
                write_file(odd, "texto guardado antes\n\n");
                fs::permissions(odd, fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
                break;
        }
        auto capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("info"), {capture});
        const Closed closed = close_with_a_refused_draft(db_path());
        if (c.odd == Odd::Fifo) {
            // A close that blocked on the FIFO is let go before anything is checked.
            const int rd = ::open(odd.c_str(), O_RDONLY | O_NONBLOCK);
            if (rd >= 0) ::close(rd);
        }
        ASSERT_EQ(closed.step, RowsAtClose::Step::Unwritten);
        // The other file takes the text in every case.
        const fs::path other = c.at_draft ? conversation() : draft();
        EXPECT_NE(read_file(other).find(kDraft), std::string::npos);
        EXPECT_EQ(mode_of(other), 0600u);
        if (c.refusal) {
            EXPECT_FALSE(closed.kept);
            // The notice and the log name the file that holds the text, and which text the
            // odd file did not take.
            const std::string held =
                c.at_draft ? "O texto fica guardado em " + other.string() +
                                 "; a próxima abertura não o oferece de volta."
                           : "O texto que a próxima abertura oferece de volta (o rascunho) fica "
                             "guardado em " +
                                 other.string() + ".";
            const std::string refused =
                "Não foi possível guardar o rascunho em " + odd.string() + " (" + c.refusal + ").";
            EXPECT_NE(closed.notice.find(held), std::string::npos) << closed.notice;
            EXPECT_NE(closed.notice.find(refused), std::string::npos) << closed.notice;
            EXPECT_EQ(closed.notice.find("não pôde ser guardado"), std::string::npos)
                << closed.notice;
            EXPECT_TRUE(ui::testing::logged(
                *capture, {"WARN", "o texto fica guardado", "path=\"" + other.string() + "\"",
                           "kept=\"o rascunho\""}));
            EXPECT_TRUE(ui::testing::logged(
                *capture, {"ERROR", "O texto não gravado não foi guardado num dos arquivos",
                           "rows=\"o rascunho\"", "path=\"" + odd.string() + "\"",
                           std::string("keep_error=\"") + c.refusal + "\""}));
            // What a link or a second name leads to is left as it was.
            EXPECT_EQ(read_file(elsewhere()), "de outro lugar\n");
            EXPECT_EQ(mode_of(elsewhere()), 0644u);
        } else {
            EXPECT_TRUE(closed.kept);
            EXPECT_EQ(mode_of(odd), 0600u);
            const std::string text = read_file(odd);
            EXPECT_EQ(text.rfind("texto guardado antes\n\n", 0), 0u) << text;
            EXPECT_NE(text.find(kDraft), std::string::npos) << text;
        }
        log::uninstall();
        fs::remove(odd);
    }
}

// The next start turns a kept draft back into the stored draft: after the one stored (when
// it differs), never in its place; the file goes once the draft is stored.
TEST_F(KeptFilesTest, AKeptDraftComesBackAfterTheStoredOne) {
    const struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::string kept;
        std::string draft;
    } cases[] = {
        {"a stored draft", std::string("Rascunho do banco"), "Texto da última vez\n\n",
         "Rascunho do banco\n\nTexto da última vez"},
        {"no stored draft", std::nullopt, "Texto da última vez\n\n", "Texto da última vez"},
        {"the same draft stored", std::string("Texto da última vez"), "Texto da última vez\n\n",
         "Texto da última vez"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::testing::write_test_setting(pool, kCouncilDraftKey, c.stored.value_or(""));
        write_file(draft(), c.kept);
        auto s = state::new_app_state(pool, {});
        ASSERT_TRUE(s.recovery);
        EXPECT_EQ(s.recovery->draft, std::optional<std::string>(c.draft));
        EXPECT_EQ(ui::testing::read_setting(pool, kCouncilDraftKey), c.draft);
        EXPECT_FALSE(fs::exists(draft()));
    }
}

// A draft the next start cannot store yet (another program holds the database) stays in
// its file for the start after, and the stored one is left as it was.
TEST_F(KeptFilesTest, AKeptDraftTheDatabaseRefusesStaysInItsFile) {
    ui::testing::write_test_setting(pool, kCouncilDraftKey, "Rascunho do banco");
    write_file(draft(), "Texto da última vez\n\n");
    auto other = db::sqlite::Connection::open(db_path(), db::sqlite::kOpenReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE"));
    (void)state::new_app_state(pool, {});
    ASSERT_TRUE(other->exec_batch("ROLLBACK"));
    EXPECT_EQ(ui::testing::read_setting(pool, kCouncilDraftKey), "Rascunho do banco");
    EXPECT_EQ(read_file(draft()), "Texto da última vez\n\n");
    auto s = state::new_app_state(pool, {});
    ASSERT_TRUE(s.recovery);
    EXPECT_EQ(s.recovery->draft,
              std::optional<std::string>("Rascunho do banco\n\nTexto da última vez"));
}

// A link or a second name of an outside file in the kept draft's place is not followed:
// what it leads to is neither read into the draft nor changed, and the name stays.
TEST_F(KeptFilesTest, AKeptDraftThatIsALinkIsNotRead) {
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a second name" : "a symbolic link");
        ui::testing::write_test_setting(pool, kCouncilDraftKey, "Rascunho do banco");
        write_file(elsewhere(), "texto de outro lugar\n");
        if (hard) {
            fs::create_hard_link(elsewhere(), draft());
        } else {
            fs::create_symlink(elsewhere(), draft());
        }
        auto capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("info"), {capture});
        auto s = state::new_app_state(pool, {});
        ASSERT_TRUE(s.recovery);
        EXPECT_EQ(s.recovery->draft, std::optional<std::string>("Rascunho do banco"));
        EXPECT_TRUE(capture->contains("Rascunho guardado no fechamento não foi lido"));
        EXPECT_EQ(read_file(elsewhere()), "texto de outro lugar\n");
        EXPECT_TRUE(hard ? fs::exists(draft()) && fs::hard_link_count(draft()) == 2
                         : fs::is_symlink(draft()));
        log::uninstall();
        fs::remove(draft());
    }
}

}  // namespace
}  // namespace tarnvik::ui::chat
