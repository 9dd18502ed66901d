#pragma once
// The running window (offscreen) on a real database file, for tests that drive it as the
// operator does: the Qt application, a clean local-runtime environment, a finished
// onboarding, custom brains stored as the panel stores them, waiting for task completions
// and channel items, and finding, pressing and typing into widgets by accessible name.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "db/brains/brains.hpp"
#include "db/raw_connection.hpp"
#include "support/qt_app.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/app_window.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_app/window_test_support.hpp"

namespace tarnvik::ui::chat::testing {

// One streamed chunk of an OpenAI-compatible answer.
inline std::string sse_token(const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

class WindowTestBase : public tarnvik::testing::TempDirTest {
  protected:
    static void SetUpTestSuite() { tarnvik::testing::ensure_qt_application(); }
    void SetUp() override {
        for (const auto& [k, v] : envstore::snapshot()) {
            if (k.rfind("TARNVIK_GGUF_", 0) == 0) env.unset(k);
        }
        ui::testing::write_test_setting(pool, "onboarding_v1_complete", "true");
    }

    void add_custom_brain(const std::string& base, const std::string& model = "qwen3") {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        auto id = db::brains::upsert_custom_brain(raw_connection(*conn), std::nullopt, "Casa", base,
                                                  model, std::nullopt, db::brains::kAuthApiKey);
        ASSERT_TRUE(id) << id.error().display_chain();
    }

    // Lets task completions and channel items arrive (generous bound for a loaded machine).
    template <class P>
    bool settle(app::AppWindow& w, P pred,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return ui::testing::settle_window(w, pred, limit);
    }

    // The shown widget of type W with this accessible name, or null.
    template <class W = QWidget>
    W* named(app::AppWindow& w, const QString& name) {
        for (auto* widget : kit::qt::root_widget(w.host())->findChildren<W*>()) {
            if (widget->isVisible() && widget->accessibleName() == name) return widget;
        }
        return nullptr;
    }
    template <class W = QWidget>
    W* named(app::AppWindow& w, const std::string& name) {
        return named<W>(w, QString::fromStdString(name));
    }
    template <class W = QWidget>
    W* named(app::AppWindow& w, const char* name) {
        return named<W>(w, QString::fromUtf8(name));
    }
    // Presses the button with this accessible name as the operator does, once it shows.
    void press(app::AppWindow& w, const QString& name) {
        ASSERT_TRUE(settle(w, [&] { return named<QAbstractButton>(w, name) != nullptr; }))
            << name.toStdString();
        named<QAbstractButton>(w, name)->click();
        QApplication::processEvents();
        w.flush();
    }
    void press(app::AppWindow& w, const std::string& name) {
        press(w, QString::fromStdString(name));
    }
    void press(app::AppWindow& w, const char* name) { press(w, QString::fromUtf8(name)); }
    // Types into the field with this accessible name key by key, then presses Enter when
    // asked.
    void type(app::AppWindow& w, const QString& name, const QString& text, bool enter = false) {
        QWidget* field = named(w, name);
        ASSERT_TRUE(field) << name.toStdString();
        auto* edit = qobject_cast<QLineEdit*>(kit::qt::focus_target(field));
        if (!edit) edit = field->findChild<QLineEdit*>();
        ASSERT_TRUE(edit) << name.toStdString();
        edit->setFocus();
        for (QChar c : text) {
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
            QApplication::processEvents();
            w.flush();
        }
        if (enter) {
            QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &ret);
            QApplication::processEvents();
            w.flush();
        }
    }

    // Types into the composer as the operator does, then presses Enter.
    void type_and_enter(app::AppWindow& w, const QString& text) {
        QWidget* mounted = kit::qt::widget_for_id(w.host(), "chat-composer");
        ASSERT_TRUE(mounted);
        auto* edit = qobject_cast<QLineEdit*>(kit::qt::focus_target(mounted));
        ASSERT_TRUE(edit);
        edit->setFocus();
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QApplication::processEvents();
            w.flush();
        }
        ASSERT_EQ(w.state().chat.composer_text, text.toStdString());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QApplication::processEvents();
        w.flush();
    }

    // The keyboard only: the window takes the keys (offscreen it must be made active), a key
    // goes to the focused widget (or the window), the accessible name of the focused widget.
    void activate(app::AppWindow& w) {
        QWidget* window = kit::qt::root_widget(w.host())->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QApplication::processEvents();
    }
    void key(app::AppWindow& w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
             const QString& text = {}) {
        QWidget* at = QApplication::focusWidget();
        if (!at) at = kit::qt::root_widget(w.host())->window();
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QApplication::sendEvent(at, &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        if (QWidget* now = QApplication::focusWidget(); now == at)
            QApplication::sendEvent(at, &release);
        QApplication::processEvents();
        w.flush();
    }
    void key_text(app::AppWindow& w, const QString& text) {
        for (QChar c : text) key(w, 0, Qt::NoModifier, QString(c));
    }
    static QString focused_name() {
        QWidget* at = QApplication::focusWidget();
        return at ? at->accessibleName() : QString();
    }
    // Tab (Shift+Tab when `back`) until the control with this name has the focus; false
    // after `limit` presses.
    bool tab_to(app::AppWindow& w, const char* name, bool back = false, int limit = 150) {
        for (int i = 0; i < limit && focused_name() != QString::fromUtf8(name); ++i)
            key(w, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        return focused_name() == QString::fromUtf8(name);
    }
    // Whether the focus is inside the scroll area of the screen shown.
    bool focus_on_screen(app::AppWindow& w) {
        std::string id = "route-" + std::to_string(static_cast<int>(w.state().screen));
        QWidget* area = kit::qt::widget_for_id(w.host(), id);
        QWidget* at = QApplication::focusWidget();
        return area && at && area->isAncestorOf(at);
    }

    EnvGuard env;
    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.sqlite");
};

}  // namespace tarnvik::ui::chat::testing
