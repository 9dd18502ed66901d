// The model store card in the window, laid out offscreen at the sizes operators use: in the
// middle of the pane where the pane is wider than the card, and, where the window is low,
// scrolling in its share of the pane while the chat under it keeps its transcript's heading
// (or its entry) and its composer in view.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QWidget>

#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "support/qt_app.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/state/nav_groups.hpp"
#include "ui/theme/palette.hpp"
#include "ui_layout/window_font.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;

class StoreCardWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::use_window_font(); }
    void SetUp() override { envstore::unset("TARNVIK_GGUF_MODEL"); }
    void TearDown() override { set_ui_language(UiLanguage::Pt); }

    // Nothing configured, on the chat: the card shows over the chat.
    static AppState window_at(int width, int height, UiLanguage lang) {
        set_ui_language(lang);
        AppState s;
        s.onboarding.active = false;
        s.keys_read.state = common::KeysRead::State::Read;  // none found: the card offers both ways
        s.window_width = static_cast<float>(width);
        s.window_height = static_cast<float>(height);
        rebuild_sidebar_split(s);
        const auto now = now_instant();
        s.animation_origin = now - std::chrono::seconds(2);
        s.last_tick_at = now;
        s.screen_changed_at = now - std::chrono::seconds(1);
        return s;
    }

    static QWidget* by_name(QWidget* root, const std::string& name) {
        for (auto* w : root->findChildren<QWidget*>()) {
            if (w->isVisible() && w->accessibleName() == QString::fromStdString(name)) return w;
        }
        return nullptr;
    }
    // Whether `w` is wholly inside the visible part of the scroll area `area` (a scrollable or
    // the virtual list of the transcript).
    static bool in_view(QWidget* w, QWidget* area) {
        auto* scroll = qobject_cast<QAbstractScrollArea*>(area);
        if (!w || !scroll) return false;
        QWidget* port = scroll->viewport();
        const QRect r(w->mapTo(port, QPoint(0, 0)), w->size());
        return port->rect().contains(r);
    }
    static QRect in_root(QWidget* w, QWidget* root) {
        return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
    }
};

TEST_F(StoreCardWindowTest, TheCardSitsInTheMiddleOfAWidePane) {
    for (const auto& [width, height] : {std::pair{1440, 900}, std::pair{1920, 1080}}) {
        for (const auto lang : {UiLanguage::Pt, UiLanguage::Zh}) {
            kit::qt::Host host(theme::build_app_theme(true));
            host.render(app::app_view(window_at(width, height, lang)));
            (void)kit::qt::grab(host, width, height);
            QWidget* root = kit::qt::root_widget(host);
            QWidget* card = kit::qt::widget_for_id(host, "model-store-card");
            QWidget* transcript = kit::qt::widget_for_id(host, "chat-transcript");
            ASSERT_TRUE(card && transcript) << width;
            const QRect c = in_root(card, root), t = in_root(transcript, root);
            EXPECT_EQ(c.width(), 680) << width;
            // The transcript spans the pane: the card's centre is the pane's.
            EXPECT_NEAR(c.center().x(), t.center().x(), 2) << width << " card " << c.x();
            // The card is whole: nothing of it scrolls at these heights.
            EXPECT_TRUE(in_view(card, kit::qt::widget_for_id(host, "model-store-area"))) << width;
        }
    }
}

TEST_F(StoreCardWindowTest, ALowWindowKeepsTheCardTheTranscriptAndTheComposerReadable) {
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1024, 640}}) {
        for (const auto lang : {UiLanguage::Pt, UiLanguage::En, UiLanguage::Zh}) {
            for (const bool entry : {false, true}) {
                AppState s = window_at(width, height, lang);
                const std::string said = "Qual modelo cabe nesta máquina?";
                if (entry)
                    s.chat.transcript.push_back(
                        chat::ChatEntry{said, std::nullopt, chat::ChatRole::User});
                kit::qt::Host host(theme::build_app_theme(true));
                host.render(app::app_view(s));
                (void)kit::qt::grab(host, width, height);
                QWidget* root = kit::qt::root_widget(host);
                const std::string where = std::to_string(width) + "x" + std::to_string(height) +
                                          " " + std::string(ui_lang_code(lang)) +
                                          (entry ? " entry" : " empty");
                QWidget* transcript = kit::qt::widget_for_id(host, "chat-transcript");
                QWidget* area = kit::qt::widget_for_id(host, "model-store-area");
                ASSERT_TRUE(transcript && area) << where;
                // The transcript shows its heading, or its entry, whole.
                const std::string shown = entry
                                              ? said
                                              : std::string(tr({"Converse — o resto é automático",
                                                                "Just talk — the rest is automatic",
                                                                "只管聊天 — 其余自动完成"}));
                EXPECT_TRUE(in_view(by_name(root, shown), transcript)) << where;
                // The card's title and its first way to start are in view.
                EXPECT_TRUE(in_view(
                    by_name(root, std::string(tr(
                                      {"Bem-vindo! Escolha como começar:",
                                       "Welcome! Choose how to start:", "欢迎！选择如何开始："}))),
                    area))
                    << where;
                EXPECT_TRUE(in_view(
                    by_name(root, std::string(tr({"Usar grátis e offline", "Use it free & offline",
                                                  "免费离线使用"}))),
                    area))
                    << where;
                // The composer is inside the window.
                QWidget* composer = kit::qt::widget_for_id(host, "chat-composer");
                ASSERT_TRUE(composer) << where;
                EXPECT_LE(in_root(composer, root).bottom(), height) << where;
            }
        }
    }
}

}  // namespace
}  // namespace tarnvik::ui::layout
