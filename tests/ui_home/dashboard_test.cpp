// The sessions dashboard: greeting hours from the clock, the resonance figures, the view's
// controls and artifact list, and the handler.
#include <gtest/gtest.h>

#include "support/looks.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/sessions/dashboard.hpp"
#include "ui/screens/sessions/dashboard_screen.hpp"
#include "ui/state/messages/message_debug.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;
using sessions::ArtifactCard;
using sessions::dashboard_update;
using sessions::DashboardState;
using sessions::greeting_at;
using sessions::resonance_percent;
using sessions::resonance_status;

// Checks the sessions dashboard with no database and no shell. greeting_at and resonance_percent
// with resonance_status are tested as plain functions; dashboard_view is read as a tree, and
// dashboard_update is judged by what it leaves in the state. The view takes the time, the
// resonance and the artifact cards as arguments, so each test fixes them itself.
class DashboardTest : public ::testing::Test {
  protected:
    // Several tests end in Chinese, while others here look for Portuguese texts without setting a
    // language.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    DashboardState s;
};

TEST_F(DashboardTest, GreetingHoursFollowAFixedZoneThreeHoursBehindUtc) {
    constexpr int64_t day = 1'780'012'800;  // a midnight UTC
    struct Case {
        int64_t utc_seconds;
        const char* greeting;
    };
    // Take three hours off to read the cases: 07:59 is 04:59 and still evening, 08:00 is 05:00 and
    // morning, 15:00 is noon, 21:00 is 18:00 and evening again. 02:00 falls on the day before, at
    // 23:00.
    const Case cases[] = {
        {7 * 3600 + 59 * 60, "Good evening"},
        {8 * 3600, "Good morning"},
        {14 * 3600 + 59 * 60, "Good morning"},
        {15 * 3600, "Good afternoon"},
        {20 * 3600 + 59 * 60, "Good afternoon"},
        {21 * 3600, "Good evening"},
        {2 * 3600, "Good evening"},
    };
    // The offsets above are clock times only if the base is an exact midnight; 86400 * 20602 gives
    // this one.
    ASSERT_EQ(day % 86400, 0);
    for (const auto& c : cases)
        EXPECT_EQ(greeting_at(day + c.utc_seconds), c.greeting) << c.utc_seconds;
    // Five seconds before 1970 is 20:59:55 in the fixed zone. Negative times need their own case
    // because the C++ remainder of a negative number is negative too.
    EXPECT_EQ(greeting_at(-5), "Good evening");
    EXPECT_EQ(greeting_at(0), "Good evening");  // 21:00 in the fixed zone

    set_ui_language(UiLanguage::Zh);
    // Without an operator name the greeting falls back to "Architect". It also stays English while
    // the interface is Chinese.
    s.operator_name.reset();
    auto view = dashboard_view(s, true, {}, 0.0f, day + 8 * 3600);
    EXPECT_TRUE(kit::find_text(view, "Good morning, Architect."));
}

TEST_F(DashboardTest, ResonanceFiguresAndTheVaultText) {
    struct Case {
        float r;
        uint32_t percent;
        const char* pt;
    };
    // Values outside 0 to 1 are clamped for both results: -1 reads as 0 percent and 1.4 as 100. Of
    // the points tried, 1 is optimal, 0.75 nominal, and 0.5 or less degraded. The optimal text is
    // English even in the Portuguese interface.
    for (const Case& c : {Case{1.0f, 100, "Optimal synthesis achieved."},
                          Case{0.75f, 75, "Nominal — malha parcialmente online."},
                          Case{0.5f, 50, "Degradado — configure brains em IAs & Chaves."},
                          Case{0.0f, 0, "Degradado — configure brains em IAs & Chaves."},
                          Case{-1.0f, 0, "Degradado — configure brains em IAs & Chaves."},
                          Case{1.4f, 100, "Optimal synthesis achieved."}}) {
        EXPECT_EQ(resonance_percent(c.r), c.percent) << c.r;
        EXPECT_EQ(resonance_status(c.r), c.pt) << c.r;
    }
    set_ui_language(UiLanguage::En);
    EXPECT_EQ(resonance_status(0.25f), "Degraded — configure brains in AIs & Keys.");
    set_ui_language(UiLanguage::Zh);
    // The screen is named as the sidebar names it in Chinese.
    EXPECT_EQ(resonance_status(0.25f), "已降级 — 请在 AI 与密钥 中配置 brain。");
    // Reads the screen's name from the same function at run time, so renaming the screen without
    // changing this text fails here.
    EXPECT_NE(resonance_status(0.25f).find(screen_display_name(Screen::Brains)), std::string::npos);
}

TEST_F(DashboardTest, TheViewSendsAndListsAtMostThreeArtifacts) {
    s.composer = "  plano  ";
    std::vector<ArtifactCard> five;
    // Five cards are offered; the third, s2, must be drawn and the fourth, s3, must not.
    for (int i = 0; i < 5; ++i)
        five.push_back({"s" + std::to_string(i), "Council · 1 msgs · agora", "", true});
    auto view = dashboard_view(s, false, five, 0.5f, 1'780'012'800);
    EXPECT_TRUE(kit::find_text(view, "s2"));
    EXPECT_FALSE(kit::find_text(view, "s3"));
    // Midnight UTC is 21:00 in the fixed zone, hence evening. The name is the one a new
    // DashboardState starts with.
    EXPECT_TRUE(kit::find_text(view, "Good evening, Ilvo."));
    // The resonance of 0.5 shown as a percentage.
    EXPECT_TRUE(kit::find_text(view, "50"));
    auto send = kit::find_button(view, "Enviar");
    ASSERT_TRUE(send);
    // The button is found by its Portuguese name and its message is then unwrapped, which shows
    // that pressing it sends Send.
    auto m = send.press_message<sessions::DashboardMessage>();
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::holds_alternative<sessions::dashboard_msg::Send>(m->v));
    auto field = kit::find_field(view, "Describe the concept, code, or vision...");
    ASSERT_TRUE(field);
    EXPECT_TRUE(kit::unnamed_interactive(view).empty());

    // With no cards the list gives way to a line inviting the user to start.
    auto empty = dashboard_view(s, true, {}, 0.0f, 0);
    EXPECT_TRUE(kit::find_text(empty, "Nenhum artefato ainda — inicie uma sequência acima."));
}

// The artifacts' icons sit on square tiles with corners of 8 (accent for a highlighted card,
// info blue for the others), and the composer is the shell's rounded text field, not a pill.
TEST_F(DashboardTest, ArtifactTilesAndTheComposerAreRoundedRectangles) {
    // The last field marks the highlighted card; the two cards differ in it so that both tile
    // colours are drawn.
    std::vector<ArtifactCard> cards = {{"destacado", "Council · 1 msgs · agora", "", true},
                                       {"comum", "Council · 2 msgs · agora", "", false}};
    auto view = dashboard_view(s, true, cards, 0.5f, 1'780'012'800);
    struct Case {
        const char* title;
        kit::Color dark_border, light_border;
    };
    // The accent border is stronger in the light theme, 0.35 against 0.25, while the blue one
    // keeps 0.30 in both.
    for (const Case& c : {Case{"destacado", kit::Color::rgb8(0, 245, 212, 0.25f),
                               kit::Color::rgb8(0, 245, 212, 0.35f)},
                          Case{"comum", kit::Color::rgb8(0, 187, 249, 0.30f),
                               kit::Color::rgb8(0, 187, 249, 0.30f)}}) {
        // Looked up from the card's title, so the tile checked belongs to that card. The pointer
        // is tested before use because the loop dereferences it.
        const kit::Node* tile = tarnvik::testing::icon_tile_of(kit::find_text(view, c.title));
        ASSERT_TRUE(tile) << c.title;
        EXPECT_EQ(tile->width, kit::Fixed(42)) << c.title;
        for (const bool dark : {true, false}) {
            const auto look = tarnvik::testing::container_look(*tile, dark);
            EXPECT_EQ(look.border.radius, kit::Radius(8)) << c.title;
            EXPECT_EQ(look.border.color, dark ? c.dark_border : c.light_border) << c.title;
        }
    }
    // Dereferenced without a check because the loop above has already asserted that this tile
    // exists.
    const auto info = tarnvik::testing::container_look(
        *tarnvik::testing::icon_tile_of(kit::find_text(view, "comum")), false);
    EXPECT_EQ(info.background, kit::Background(kit::Color::rgb8(0, 187, 249, 0.18f)));

    auto field = kit::find_field(view, "Describe the concept, code, or vision...");
    ASSERT_TRUE(field);
    tarnvik::testing::expect_composer_input_look(*field.node);
}

TEST_F(DashboardTest, TheHandlerStoresListsAndIgnoresTheRest) {
    // A draft in the composer shows whether a message touches it: QuickAction must not replace it
    // with its own text.
    s.composer = "texto";
    (void)dashboard_update(s, sessions::dashboard_msg::QuickAction{"x"}, {});
    (void)dashboard_update(s, sessions::dashboard_msg::NewSession{}, {});
    (void)dashboard_update(s, sessions::dashboard_msg::OpenSession{"id"}, {});
    (void)dashboard_update(s, sessions::dashboard_msg::Tick{}, {});
    EXPECT_EQ(s.composer, "texto");
    // After the four messages the lists are as they began: no sessions and no stats.
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_FALSE(s.stats);
    (void)dashboard_update(
        s, sessions::dashboard_msg::SessionsLoaded{{RecentSession{"a", "t", 1, 0.5, {}}}}, {});
    // The loaded list is stored in the state, which held none before.
    EXPECT_EQ(s.sessions.size(), 1u);
    Stats st;
    // A value other than the default proves that these stats were stored, not just an empty set.
    st.total.total_messages = 9;
    (void)dashboard_update(s, sessions::dashboard_msg::StatsLoaded{st}, {});
    ASSERT_TRUE(s.stats);
    EXPECT_EQ(s.stats->total.total_messages, 9u);
}

}  // namespace
}  // namespace tarnvik::ui::layout
