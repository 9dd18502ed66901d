// The window's close, offscreen, on a real database file that another connection keeps
// locked past the close's bound (shortened here): a dirty draft is the row the close waits
// for. A close that comes past the bound while the row is still being written goes only
// once its text is kept; a signal needs no second close; a window close alone waits with
// the notice; a text that a kept file cannot take is said in the window, inside a margin,
// with the file that holds it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "support/qt_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "window_test_support.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnvik::testing::read_file;

constexpr auto kBound = 300ms;
constexpr const char* kDraft = "Rascunho sob trava";

enum class Ask { Window, Signal };

class WindowCloseTest : public tarnvik::testing::TempDirTest {
  protected:
    static void SetUpTestSuite() {
        tarnvik::testing::ensure_qt_application();
        // A writer left on a FIFO must not end the test program when its reader goes.
        ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { log::uninstall(); }

    template <class P>
    static bool settle(AppWindow& w, P pred, std::chrono::milliseconds limit = 60s) {
        return ui::testing::settle_window(w, pred, limit);
    }
    static QWidget* window_of(AppWindow& w) { return kit::qt::root_widget(w.host())->window(); }
    static void ask(AppWindow& w, Ask how) {
        if (how == Ask::Signal) {
            w.close_for_signal();
        } else {
            window_of(w)->close();
        }
    }
    // The saving line's text widget, null when the window does not show it.
    static kit::qt::TextWidget* saving_text(AppWindow& w) {
        QWidget* line = kit::qt::widget_for_id(w.host(), kSavingLineId);
        if (!line) return nullptr;
        for (auto* widget : line->findChildren<QWidget*>()) {
            auto* t = dynamic_cast<kit::qt::TextWidget*>(widget);
            if (t && !t->text().isEmpty()) return t;
        }
        return nullptr;
    }
    static std::string saving_line(AppWindow& w) {
        auto* t = saving_text(w);
        return t ? t->text().toStdString() : std::string();
    }
};

// Each case: a draft typed under another program's lock, then the close asked `first`; with
// `again`, a window close once the bound has passed while the draft's row still waits.
TEST_F(WindowCloseTest, PastTheBoundTheTextsAreKeptBeforeTheWindowGoes) {
    enum class Fifo { None, Conversation, Draft };  // which kept file is a FIFO
    const struct Case {
        const char* what;
        Ask first;
        bool again;
        Fifo fifo;
        bool goes;  // the window goes with no other close
    } cases[] = {
        {"a second close past the bound", Ask::Window, true, Fifo::None, true},
        {"a signal", Ask::Signal, false, Fifo::None, true},
        {"a window close alone", Ask::Window, false, Fifo::None, false},
        {"a second close past the bound, the conversation's file a FIFO", Ask::Window, true,
         Fifo::Conversation, false},
        {"a second close past the bound, the draft's file a FIFO", Ask::Window, true, Fifo::Draft,
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp / std::to_string(n++);
        fs::create_directories(dir);
        const fs::path conversation = dir / "unsaved-conversation.txt";
        const fs::path draft = dir / "unsaved-draft.txt";
        const fs::path fifo = c.fifo == Fifo::Draft ? draft : conversation;
        // The kept file that is not a FIFO, which holds the text.
        const fs::path held = c.fifo == Fifo::Draft ? conversation : draft;
        if (c.fifo != Fifo::None) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        auto capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("info"), {capture});
        auto pool = testing::open_test_pool(dir / "tarnvik.sqlite");
        testing::write_test_setting(pool, "onboarding_v1_complete", "true");
        {
            AppWindow w(pool);
            w.set_close_bound(kBound);
            w.show();
            ASSERT_TRUE(settle(w, [&] { return testing::panels_booted(w.state()); }));
            w.dispatch(state::msg::Chat{chat::chat_msg::CouncilInputChanged{kDraft}});
            ASSERT_TRUE(w.state().chat.draft_dirty);
            auto other =
                db::sqlite::Connection::open(dir / "tarnvik.sqlite", db::sqlite::kOpenReadWrite);
            ASSERT_TRUE(other);
            ASSERT_TRUE(other->exec_batch("BEGIN IMMEDIATE"));
            QWidget* window = window_of(w);

            const auto asked = std::chrono::steady_clock::now();
            ask(w, c.first);
            ASSERT_TRUE(window->isVisible());
            ASSERT_TRUE(kit::qt::widget_for_id(w.host(), kSavingLineId));
            if (c.again) {
                ASSERT_TRUE(settle(
                    w, [&] { return std::chrono::steady_clock::now() > asked + kBound + 50ms; }));
                // The draft's row still waits for the lock (its busy wait lasts seconds).
                ASSERT_FALSE(fs::exists(held));
                ask(w, Ask::Window);
                EXPECT_TRUE(window->isVisible());
            }
            if (c.goes) {
                ASSERT_TRUE(settle(w, [&] { return !window->isVisible(); }));
                // Kept by the time the window went.
                ASSERT_TRUE(fs::exists(conversation));
                EXPECT_NE(read_file(conversation).find(kDraft), std::string::npos);
                EXPECT_NE(read_file(draft).find(kDraft), std::string::npos);
                EXPECT_EQ(tarnvik::testing::mode_of(conversation), 0600u);
                EXPECT_TRUE(
                    capture->contains("Parte da conversa não foi gravada; o texto fica guardado"));
            } else {
                // The notice waits for the operator: the window stays until closed again.
                ASSERT_TRUE(settle(w, [&] {
                    return saving_line(w).find("Feche a janela de novo para sair.") !=
                           std::string::npos;
                })) << saving_line(w);
                settle(
                    w, [] { return false; }, 300ms);
                EXPECT_TRUE(window->isVisible());
                const std::string said = saving_line(w);
                if (c.fifo != Fifo::None) {
                    // The file that holds the text is named, and the text the FIFO did not
                    // take, with where.
                    EXPECT_NE(said.find(c.fifo == Fifo::Draft
                                            ? "O texto fica guardado em " + held.string() +
                                                  "; a próxima abertura não o oferece de volta."
                                            : "O texto que a próxima abertura oferece de volta "
                                              "(o rascunho) fica guardado em " +
                                                  held.string() + "."),
                              std::string::npos)
                        << said;
                    EXPECT_NE(said.find("Não foi possível guardar o rascunho em " + fifo.string() +
                                        " (not a regular file)."),
                              std::string::npos)
                        << said;
                    EXPECT_NE(read_file(held).find(kDraft), std::string::npos);
                    EXPECT_TRUE(testing::logged(
                        *capture, {"Parte da conversa não foi gravada; o texto fica guardado",
                                   "path=\"" + held.string() + "\""}));
                    EXPECT_TRUE(testing::logged(
                        *capture, {"O texto não gravado não foi guardado num dos arquivos",
                                   "path=\"" + fifo.string() + "\""}));
                    // The notice keeps a margin from the window's edges, centred.
                    auto* text = saving_text(w);
                    ASSERT_TRUE(text);
                    QWidget* root = kit::qt::root_widget(w.host());
                    const int margin = static_cast<int>(kSavingLineMargin);
                    const int left = text->mapTo(root, QPoint(0, 0)).x();
                    const int right = root->width() - (left + text->width());
                    EXPECT_GE(left, margin);
                    EXPECT_GE(right, margin);
                    EXPECT_NEAR(left, right, 2);  // centred
                } else {
                    EXPECT_NE(said.find("O texto fica guardado em " + conversation.string()),
                              std::string::npos)
                        << said;
                }
                // A signal now (a logout) ends it; so does a window close.
                ask(w, c.fifo != Fifo::None ? Ask::Window : Ask::Signal);
                EXPECT_TRUE(settle(w, [&] { return !window->isVisible(); }));
            }
            ASSERT_TRUE(other->exec_batch("ROLLBACK"));
        }
        if (c.fifo != Fifo::None) {
            // A writer that opened the FIFO (and blocked there) is let go.
            const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (rd >= 0) ::close(rd);
        }
        log::uninstall();
    }
}

// A close with nothing left to write goes at once, and says in the log that it was asked
// for and by what, on the research screen in Chinese as anywhere.
TEST_F(WindowCloseTest, EveryCloseAskedForIsInTheLog) {
    const struct {
        Ask how;
        const char* said;
    } cases[] = {{Ask::Window, "origem=\"janela\""}, {Ask::Signal, "origem=\"sinal\""}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const fs::path dir = tmp / std::to_string(n++);
        fs::create_directories(dir);
        auto capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("info"), {capture});
        auto pool = testing::open_test_pool(dir / "tarnvik.sqlite");
        testing::write_test_setting(pool, "onboarding_v1_complete", "true");
        testing::write_test_setting(pool, "ui_lang", "zh");
        AppWindow w(pool);
        w.show();
        ASSERT_TRUE(settle(w, [&] { return testing::panels_booted(w.state()); }));
        w.dispatch(state::msg::CouncilModeChanged{common::CouncilMode::Scriptorium});
        settle(w, [&] { return w.jobs_running() == 0; });
        ask(w, c.how);
        EXPECT_FALSE(window_of(w)->isVisible());
        EXPECT_TRUE(testing::logged(*capture, {"Fechamento pedido", c.said}));
        log::uninstall();
        common::set_ui_language(common::UiLanguage::Pt);
    }
}

}  // namespace
}  // namespace tarnvik::ui::app
