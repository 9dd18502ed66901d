// The application window offscreen, on a real database file: an empty data folder opens
// the first-run guide; once it is done the sidebar and the main layout show; Ctrl+K,
// Ctrl+N and Escape reach the update through the key listener; the title follows the
// screen and the language.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "envstore/envstore.hpp"
#include "ui/app/app_window.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/kit/qt/widgets.hpp"
#include "window_test_support.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;

class WindowTest : public testing::AppWindowTest {
  protected:
    // As the keyboard does: to the focused control, else the window.
    void key(AppWindow& w, int qt_key, Qt::KeyboardModifiers mods, const QString& text = {}) {
        QWidget* target = QApplication::focusWidget();
        if (!target) target = kit::qt::root_widget(w.host())->window();
        QKeyEvent press(QEvent::KeyPress, qt_key, mods, text);
        QApplication::sendEvent(target, &press);
        w.flush();
    }

    std::string title(AppWindow& w) {
        return kit::qt::root_widget(w.host())->window()->windowTitle().toStdString();
    }
};

TEST_F(WindowTest, FirstRunGuideThenTheMainWindowWithShortcuts) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    const std::string session = testing::add_test_session(pool, "anterior");
    testing::add_test_usage_row(pool, "tel-1", "glm-5.2");
    testing::add_test_custom_brain(pool, "Casa");
    AppWindow w(pool);
    w.show();
    QWidget* window = kit::qt::root_widget(w.host())->window();
    EXPECT_EQ(window->width(), 1440);
    EXPECT_EQ(window->height(), 900);
    EXPECT_EQ(window->minimumSize(), QSize(1024, 700));
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(title(w), "Tarnvik — Conselho");
    // The boot tasks report back: the bootstrap loads the panels' lists, fonts answer.
    // The custom brains and the lists arrive from their own jobs.
    ASSERT_TRUE(settle(w, [&] {
        const auto& p = w.state().panels;
        return testing::panels_booted(w.state()) && !p.custom_brains.empty() &&
               !p.recent_sessions.empty() && !p.usage_rows.empty();
    }));
    const auto& panels = w.state().panels;
    ASSERT_EQ(panels.recent_sessions.size(), 1u);
    EXPECT_EQ(panels.recent_sessions[0].id, session);
    ASSERT_EQ(panels.usage_rows.size(), 1u);
    EXPECT_EQ(panels.usage_rows[0].model, "glm-5.2");
    ASSERT_EQ(panels.custom_brains.size(), 1u);
    EXPECT_EQ(panels.custom_brains[0].name, "Casa");
    EXPECT_TRUE(w.state().onboarding.active);

    w.dispatch(msg::Onboarding{ui::onboarding::onboarding_msg::Finish{}});
    EXPECT_FALSE(w.state().onboarding.active);
    // Stored by a job off the window's thread.
    EXPECT_TRUE(settle(w, [&] {
        return testing::read_setting(pool, "onboarding_v1_complete") ==
               std::optional<std::string>("true");
    }));

    key(w, Qt::Key_K, Qt::ControlModifier, "k");
    ASSERT_TRUE(settle(w, [&] { return w.state().screen == Screen::Command; }));
    EXPECT_EQ(title(w), "Tarnvik — Início");

    w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{"rascunho"}});
    key(w, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, "N");
    ASSERT_TRUE(settle(w, [&] { return w.state().screen == Screen::Council; }));
    EXPECT_TRUE(w.state().chat.composer_text.empty());

    w.dispatch(msg::Chat{chat::chat_msg::ToggleChatInspector{}});
    ASSERT_TRUE(w.state().chat.chat_inspector_open);
    key(w, Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat.chat_inspector_open; }));

    w.dispatch(msg::Settings{ui::settings::settings_msg::LangSelected{UiLanguage::En}});
    EXPECT_EQ(title(w), "Tarnvik — Council");
}

// The window keeps the services its caller brings and fills in only the toolkit's missing
// ones: a picker given here answers the attach action, and no Qt dialog opens.
TEST_F(WindowTest, TheWindowKeepsTheServicesItIsGiven) {
    const auto file = tmp / "nota.txt";
    tarnvik::testing::write_file(file, "conteúdo da nota");
    std::vector<std::string> copied;
    Services services;
    services.pick_file = [file] { return std::optional<std::filesystem::path>(file); };
    services.write_clipboard = [&copied](const std::string& t) { copied.push_back(t); };
    AppWindow w(std::nullopt, std::move(services));
    w.show();
    EXPECT_TRUE(w.state().services.load_font);
    ASSERT_TRUE(w.state().services.write_clipboard);
    w.state().services.write_clipboard("copiado");
    EXPECT_EQ(copied, std::vector<std::string>{"copiado"});

    w.dispatch(msg::Onboarding{ui::onboarding::onboarding_msg::Skip{}});
    w.dispatch(msg::Chat{chat::chat_msg::AttachChatFile{}});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!w.state().chat.pending_attachment && std::chrono::steady_clock::now() < limit) {
        QApplication::processEvents();
        w.flush();
        QThread::msleep(5);
    }
    ASSERT_TRUE(w.state().chat.pending_attachment);
    EXPECT_EQ(w.state().chat.pending_attachment->name(), "nota.txt");
}

TEST_F(WindowTest, ASendWithNoBrainConfiguredKeepsTheComposer) {
    envstore::unset("TARNVIK_GGUF_MODEL");
    AppWindow w(std::nullopt);
    w.show();
    // None is known to be configured once the keys are read.
    ASSERT_TRUE(settle(w, [&] {
        return current_ai_event_sender(w.state().ai_event_slot).has_value() &&
               w.state().keys_read.read();
    }));
    w.dispatch(msg::Onboarding{ui::onboarding::onboarding_msg::Skip{}});
    w.dispatch(msg::Chat{chat::chat_msg::CouncilInputChanged{"olá"}});
    w.dispatch(msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
    EXPECT_FALSE(w.state().chat.generating);
    EXPECT_EQ(w.state().chat.notice,
              std::optional<std::string>("Nenhuma IA configurada. Adicione uma chave em IAs & "
                                         "Chaves ou configure um modelo local."));
    EXPECT_TRUE(w.state().chat.transcript.empty());
    EXPECT_EQ(w.state().chat.composer_text, "olá");
}

// The order a fresh launch takes (not the screenshot tool's, which loads the fonts first):
// the window boots and renders, the boot task loads the carried fonts. No text may keep a
// measurement made with the face that stood in before.
TEST_F(WindowTest, AFreshLaunchMeasuresEveryTextWithTheCarriedFonts) {
    set_ui_language(UiLanguage::Zh);
    AppWindow w(std::nullopt);
    w.show();
    ASSERT_TRUE(settle(w, [&] { return testing::panels_booted(w.state()); }));
    QApplication::processEvents();
    int checked = 0;
    for (auto* widget : kit::qt::root_widget(w.host())->findChildren<QWidget*>()) {
        auto* t = dynamic_cast<kit::qt::TextWidget*>(widget);
        if (!t || t->text().isEmpty() || t->text().contains(QChar::LineSeparator)) continue;
        const int needed =
            static_cast<int>(std::ceil(QFontMetricsF(t->text_font()).horizontalAdvance(t->text())));
        EXPECT_NEAR(t->sizeHint().width(), needed, 1) << t->text().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

// Ctrl+K opens Home (the pulsing dot sits in the INÍCIO group); pressing
// "Conselho" moves the dot. The pixels on screen must be what a full repaint shows.
TEST_F(WindowTest, CtrlKThenCouncilLeavesNoDotBehind) {
    AppWindow w(std::nullopt);
    w.dispatch(msg::Onboarding{ui::onboarding::onboarding_msg::Skip{}});
    w.show();
    QWidget* window = kit::qt::root_widget(w.host())->window();
    auto idle = [&] {
        // Past the screen change's fast ticks, with every paint done.
        QThread::msleep(450);
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            w.flush();
        }
    };
    idle();
    w.dispatch(msg::ShortcutCommand{});
    ASSERT_EQ(w.state().screen, Screen::Command);
    idle();
    w.dispatch(msg::Navigate{Screen::Council});
    idle();
    QImage shown = window->screen()
                       ->grabWindow(window->winId())
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32);
    QImage repainted = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), repainted.size());
    // The sidebar, where the dot was: a ghost glow differs by far more than the rounding
    // of the two ways of painting.
    int ghost = 0;
    for (int y = 0; y < 500; ++y) {
        for (int x = 0; x < 300; ++x) {
            QColor a = shown.pixelColor(x, y), b = repainted.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                    std::abs(a.blue() - b.blue()) >
                24)
                ++ghost;
        }
    }
    EXPECT_EQ(ghost, 0);
}

TEST_F(WindowTest, EveryFocusStopIsNamedAndTheComposerIsOneObject) {
    AppWindow w(std::nullopt);
    w.dispatch(msg::Onboarding{ui::onboarding::onboarding_msg::Skip{}});
    w.show();
    settle(w, [] { return false; });
    std::vector<std::string> unnamed;
    for (auto* widget : kit::qt::root_widget(w.host())->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (widget->accessibleName().isEmpty())
            unnamed.push_back(widget->metaObject()->className());
    }
    EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);

    QWidget* composer = kit::qt::widget_for_id(w.host(), "chat-composer");
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(kit::qt::focus_target(composer), composer);
    int named = 0;
    for (auto* widget : kit::qt::root_widget(w.host())->findChildren<QWidget*>()) {
        if (widget->accessibleName() == composer->accessibleName()) ++named;
    }
    EXPECT_EQ(named, 1) << composer->accessibleName().toStdString();
}

// A session picked with Space on the History that can no longer be reopened: its notice
// comes above the list and the row keeps the focus, so a second Space opens no other one.
TEST_F(WindowTest, AHistoryRowKeepsTheFocusWhenTheNoticeComesAboveTheList) {
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    testing::write_test_setting(pool, "onboarding_v1_complete", "true");
    const std::map<std::string, std::string> ids = {
        {"Sessão A", testing::add_test_session(pool, "Sessão A")},
        {"Sessão B", testing::add_test_session(pool, "Sessão B")}};
    AppWindow w(pool);
    w.show();
    w.dispatch(msg::Navigate{Screen::History});
    w.flush();
    auto row = [&](const std::string& title) -> QWidget* {
        for (auto* b : kit::qt::root_widget(w.host())->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName() == QString::fromStdString(title)) return b;
        return nullptr;
    };
    ASSERT_TRUE(settle(w, [&] { return row("Sessão A") && row("Sessão B"); }));
    // The lower row is picked: the one the focus would not fall back to.
    QWidget* root = kit::qt::root_widget(w.host());
    auto top = [&](const std::string& title) { return row(title)->mapTo(root, QPoint()).y(); };
    const std::string picked = top("Sessão A") > top("Sessão B") ? "Sessão A" : "Sessão B";
    {
        auto conn = db::pool_checkout(pool);
        auto q = raw_connection(*conn).prepare("DELETE FROM sessions WHERE id = ?1");
        ASSERT_TRUE(q.ok());
        ASSERT_TRUE(q->bind_all(ids.at(picked)).ok());
        (void)q->step();
    }
    QWidget* window = root->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    row(picked)->setFocus(Qt::TabFocusReason);
    auto space = [&] {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(at, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(at, &release);
        QApplication::processEvents();
        w.flush();
    };
    space();
    ASSERT_TRUE(settle(w, [&] { return w.state().history_notice.has_value(); }));
    EXPECT_EQ(w.state().history_notice->str(),
              "Não foi possível reabrir a sessão: sessão não encontrada");
    QApplication::processEvents();
    w.flush();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName().toStdString(), picked);

    space();
    settle(w, [&] { return w.jobs_running() == 0; });
    // The other row's press would have opened that session on the chat.
    EXPECT_EQ(w.state().screen, Screen::History);
}

}  // namespace
}  // namespace tarnvik::ui::app
