// The application window offscreen, on a real database file: an empty data folder opens
// the first-run guide; once it is done the sidebar and the main layout show; Ctrl+K,
// Ctrl+N and Escape reach the update through the key listener; the title follows the
// screen and the language.
#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>
#include <chrono>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "envstore/envstore.hpp"
#include "ui/app/app_window.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;

class WindowTest : public tarnvik::testing::TempDirTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void TearDown() override { set_ui_language(UiLanguage::Pt); }

    // Lets queued messages and task completions arrive (generous bound for a loaded machine).
    template <class P>
    bool settle(AppWindow& w, P pred) {
        for (int i = 0; i < 400; ++i) {
            QApplication::processEvents();
            w.flush();
            if (pred()) return true;
            QThread::msleep(5);
        }
        return pred();
    }

    void key(AppWindow& w, int qt_key, Qt::KeyboardModifiers mods, const QString& text = {}) {
        QWidget* target = kit::qt::root_widget(w.host())->window();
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
    AppWindow w(pool);
    w.show();
    QWidget* window = kit::qt::root_widget(w.host())->window();
    EXPECT_EQ(window->width(), 1440);
    EXPECT_EQ(window->height(), 900);
    EXPECT_EQ(window->minimumSize(), QSize(1024, 700));
    EXPECT_EQ(title(w), "Tarnvik — Conselho");
    // The boot tasks report back: the bootstrap loads the panels' lists, fonts answer.
    ASSERT_TRUE(settle(w, [&] { return !w.state().panels.standin_calls.empty(); }));
    EXPECT_TRUE(w.state().onboarding_active);

    w.dispatch(msg::OnboardingFinish{});
    EXPECT_FALSE(w.state().onboarding_active);
    EXPECT_EQ(testing::read_setting(pool, "onboarding_v1_complete"), std::optional<std::string>("true"));

    key(w, Qt::Key_K, Qt::ControlModifier, "k");
    ASSERT_TRUE(settle(w, [&] { return w.state().screen == Screen::Command; }));
    EXPECT_EQ(title(w), "Tarnvik — Início");

    w.dispatch(msg::CouncilInputChanged{"rascunho"});
    key(w, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, "N");
    ASSERT_TRUE(settle(w, [&] { return w.state().screen == Screen::Council; }));
    EXPECT_TRUE(w.state().composer_text.empty());

    w.dispatch(msg::ToggleChatInspector{});
    ASSERT_TRUE(w.state().chat_inspector_open);
    key(w, Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(settle(w, [&] { return !w.state().chat_inspector_open; }));

    w.dispatch(msg::LangSelected{UiLanguage::En});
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

    w.dispatch(msg::OnboardingSkip{});
    w.dispatch(msg::AttachChatFile{});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!w.state().pending_attachment && std::chrono::steady_clock::now() < limit) {
        QApplication::processEvents();
        w.flush();
        QThread::msleep(5);
    }
    ASSERT_TRUE(w.state().pending_attachment);
    EXPECT_EQ(w.state().pending_attachment->name(), "nota.txt");
}

TEST_F(WindowTest, ASendWithNoBrainConfiguredKeepsTheComposer) {
    envstore::unset("TARNVIK_GGUF_MODEL");
    AppWindow w(std::nullopt);
    w.show();
    ASSERT_TRUE(settle(w, [&] { return current_ai_event_sender(w.state().ai_event_slot).has_value(); }));
    w.dispatch(msg::OnboardingSkip{});
    w.dispatch(msg::CouncilInputChanged{"olá"});
    w.dispatch(msg::SendCouncilPrompt{});
    EXPECT_FALSE(w.state().generating);
    EXPECT_EQ(w.state().notice,
              std::optional<std::string>("Nenhuma IA configurada. Adicione uma chave em IAs & Chaves ou configure um modelo local."));
    EXPECT_TRUE(w.state().transcript.empty());
    EXPECT_EQ(w.state().composer_text, "olá");
}

}  // namespace
}  // namespace tarnvik::ui::app
