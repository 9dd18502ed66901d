// The Settings screen's provider badges in the window, laid out offscreen: each is shown
// whole in the three languages, the longest ("KEYRING DID NOT ANSWER") included.
#include <QApplication>
#include <QFont>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/qt_app.hpp"
#include "ui/app/view.hpp"
#include "ui/common/brains.hpp"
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

class SettingsBadgesWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::use_window_font(); }
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
};

TEST_F(SettingsBadgesWindowTest, TheKeysBadgesOfTheProviderRowsAreWhole) {
    for (const auto lang : {UiLanguage::Pt, UiLanguage::En, UiLanguage::Zh}) {
        for (const auto state : {KeysRead::State::Reading, KeysRead::State::Unanswered}) {
            set_ui_language(lang);
            AppState s;
            s.onboarding.active = false;
            s.screen = Screen::Settings;
            s.keys_read.state = state;
            // With its URL set, the hosted row says what the keyring does too.
            s.credentials.hosted_url = "https://h.invalid";
            s.window_width = 1440;
            s.window_height = 1500;
            rebuild_sidebar_split(s);
            const std::string badge(tr(unknown_key_badge(s.keys_read)));
            const std::string where = std::string(ui_lang_code(lang)) + " " + badge;
            kit::qt::Host host(theme::build_app_theme(true));
            host.render(app::app_view(s));
            (void)kit::qt::grab(host, 1440, 1500);
            size_t shown = 0;
            for (auto* w : kit::qt::root_widget(host)->findChildren<QWidget*>()) {
                if (!w->isVisible() || w->accessibleName() != QString::fromStdString(badge))
                    continue;
                ++shown;
                EXPECT_GE(w->width(), w->sizeHint().width()) << where;
            }
            EXPECT_EQ(shown, 6u) << where;  // the six keyed provider rows
        }
    }
}

}  // namespace
}  // namespace tarnvik::ui::layout
