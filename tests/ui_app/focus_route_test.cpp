// The window offscreen, driven by keys sent to the focused control: a press that changes the
// route or the council mode hands the focus to the new view's main control, so one more key
// (a double press) lands there and never on INITIATE UPLINK, which would open a new session
// over the one just shown.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "ui/app/app_window.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "window_test_support.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;

class FocusRouteTest : public testing::AppWindowTest {
  protected:
    void settle_all(AppWindow& w) {
        settle(w, [&] { return w.jobs_running() == 0; });
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            w.flush();
        }
    }

    static QWidget* root(AppWindow& w) { return kit::qt::root_widget(w.host()); }
    static QWidget* button_named(AppWindow& w, const std::string& name) {
        for (auto* b : root(w)->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName() == QString::fromStdString(name)) return b;
        return nullptr;
    }
    static void activate(AppWindow& w) {
        QWidget* window = root(w)->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    // A key pressed and released on the focused control, as the keyboard does.
    void key(AppWindow& w, int qt_key, const QString& text) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
        QApplication::sendEvent(at, &press);
        QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
        QApplication::sendEvent(at, &release);
        QApplication::processEvents();
        w.flush();
    }
    static QWidget* focus_of(AppWindow& w, const char* id) {
        return kit::qt::focus_target(kit::qt::widget_for_id(w.host(), id));
    }
    static std::string focused_name() {
        QWidget* f = QApplication::focusWidget();
        return f ? f->accessibleName().toStdString() : "(none)";
    }
};

// Enter on a History row opens the stored conversation with the focus in its transcript;
// one more Space or Enter there leaves it open.
TEST_F(FocusRouteTest, EnterOnAHistoryRowOpensTheConversationWithTheFocusInItsTranscript) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    testing::write_test_setting(pool, "onboarding_v1_complete", "true");
    const std::string id = testing::add_test_session(pool, "Conversa guardada");
    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(db::insert_message(*conn, id, i % 2 ? "assistant" : "user", std::nullopt,
                                           "mensagem " + std::to_string(i))
                            .ok());
        }
    }
    for (const int second_key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(second_key == Qt::Key_Space ? "Space" : "Enter");
        AppWindow w(pool);
        w.show();
        activate(w);
        w.dispatch(msg::Navigate{Screen::History});
        ASSERT_TRUE(settle(w, [&] { return button_named(w, "Conversa guardada") != nullptr; }));
        button_named(w, "Conversa guardada")->setFocus(Qt::TabFocusReason);
        key(w, Qt::Key_Return, "\r");
        ASSERT_TRUE(settle(w, [&] {
            return w.state().screen == Screen::Council && w.state().chat.transcript.size() == 40;
        }));
        settle_all(w);
        EXPECT_EQ(QApplication::focusWidget(), focus_of(w, "chat-transcript")) << focused_name();
        EXPECT_NE(focused_name(), "INITIATE UPLINK");

        key(w, second_key, second_key == Qt::Key_Space ? " " : "\r");
        settle_all(w);
        EXPECT_EQ(w.state().chat.session_id, std::optional<std::string>(id));
        EXPECT_EQ(w.state().chat.transcript.size(), 40u);
        EXPECT_EQ(w.state().screen, Screen::Council);
    }
}

// Enter on a mode tab that changes the mode hands the focus to that mode's main control;
// one more Space types into it (or does nothing) and starts no new session.
TEST_F(FocusRouteTest, EnterOnAModeTabFocusesTheModesMainControl) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    testing::write_test_setting(pool, "onboarding_v1_complete", "true");
    AppWindow w(pool);
    w.show();
    activate(w);
    settle_all(w);
    struct Case {
        const char* tab;
        CouncilMode mode;
        const char* control;
    };
    const Case cases[] = {
        {"CONSELHO", CouncilMode::Council, "council-brief"},
        {"PESQUISA", CouncilMode::Scriptorium, "scriptorium-console"},
        {"CONVERSA", CouncilMode::Geral, "chat-composer"},
        {"CÓDIGO", CouncilMode::Code, "chat-composer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // A session on screen that INITIATE UPLINK would replace.
        const std::string id = testing::add_test_session(pool, std::string("Sessão ") + c.tab);
        w.dispatch(msg::OpenSession{id});
        ASSERT_TRUE(settle(w, [&] { return w.state().chat.session_id == id; }));
        settle_all(w);
        QWidget* tab = button_named(w, c.tab);
        ASSERT_TRUE(tab);
        tab->setFocus(Qt::TabFocusReason);
        key(w, Qt::Key_Return, "\r");
        settle_all(w);
        ASSERT_EQ(w.state().council_mode, c.mode);
        ASSERT_NE(focus_of(w, c.control), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), focus_of(w, c.control)) << focused_name();

        key(w, Qt::Key_Space, " ");
        settle_all(w);
        EXPECT_EQ(w.state().council_mode, c.mode);
        EXPECT_EQ(w.state().chat.session_id, std::optional<std::string>(id));
        EXPECT_EQ(w.state().screen, Screen::Council);
    }
}

// The turn that hands the focus over is raised by a press that changes the route or the mode
// shown, whichever arm made the change, and by nothing else.
TEST(FocusTurn, RisesWhenTheRouteOrTheModeShownChanges) {
    struct Case {
        const char* what;
        Screen from_screen;
        CouncilMode from_mode;
        Message message;
        bool raised;
    };
    const Case cases[] = {
        {"the sidebar's current screen", Screen::Council, CouncilMode::Geral,
         msg::Navigate{Screen::Council}, false},
        {"another screen", Screen::Council, CouncilMode::Geral, msg::Navigate{Screen::ZuvezaMap},
         true},
        {"the current mode's tab", Screen::Council, CouncilMode::Council,
         msg::CouncilModeChanged{CouncilMode::Council}, false},
        {"another mode's tab", Screen::Council, CouncilMode::Geral,
         msg::CouncilModeChanged{CouncilMode::Code}, true},
        {"research from the chat: the screen stays, the mode changes", Screen::Council,
         CouncilMode::Geral, msg::Navigate{Screen::Scriptorium}, true},
        {"a quick council from the templates", Screen::Templates, CouncilMode::Geral,
         msg::NewCouncilSession{CouncilMode::Council}, true},
        {"a new session where it is shown", Screen::Council, CouncilMode::Geral,
         msg::NewCouncilSession{}, false},
        {"the theme", Screen::History, CouncilMode::Geral, msg::ToggleTheme{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState s = testing::bare_state();
        s.onboarding.active = false;
        s.screen = c.from_screen;
        s.council_mode = c.from_mode;
        s.focus_turn = 7;
        s.focus_reads = true;
        (void)app_update(s, c.message);
        EXPECT_EQ(s.focus_turn, c.raised ? 8u : 7u);
        EXPECT_EQ(s.focus_reads, !c.raised);
    }
}

}  // namespace
}  // namespace tarnvik::ui::app
