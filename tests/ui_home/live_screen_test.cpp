// The Live screen read as a tree: which streams are live, the texts by language, the pulse.
#include <gtest/gtest.h>

#include "support/looks.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/live/view.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace common;
using live::live_pulse;
using live::live_screen_view;

// Draws the Live screen directly and reads its texts and icon tiles. The view gets two flags, one
// for an answer in progress and one for research, and a time for the pulse. Tests pass the first
// by hand and take the second from research_running(), so changing the research member changes the
// next view drawn. live_pulse is checked apart, as a plain function.
class LiveScreenTest : public ::testing::Test {
  protected:
    // Puts back Portuguese after the tests that switch to English or Chinese.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    // Counts texts equal to the whole string, adding each comparison as 0 or 1. A plain search
    // would not do, since "LIVE" can stand on several cards at once.
    size_t count(const kit::Widget& view, std::string_view text) {
        size_t n = 0;
        for (const auto& t : kit::all_texts(view)) n += t == text;
        return n;
    }
    // What the shell hands the view for the research stream.
    bool research_running() const { return research.running() || research.any_layer_running(); }
    // A new panel state has no job, so research counts as idle until a test sets one.
    research::ScriptoriumPanelState research;
};

TEST_F(LiveScreenTest, OnlyRunningActivitiesAreLive) {
    auto idle = live_screen_view(theme::kDarkPalette, false, research_running(), 0.0f);
    // With nothing running two cards are idle, and the one live card is the telemetry, which needs
    // no flag.
    EXPECT_EQ(count(idle, "IDLE"), 2u);
    EXPECT_EQ(count(idle, "LIVE"), 1u);
    EXPECT_TRUE(kit::find_text(idle, "STREAMS ON"));

    auto answering = live_screen_view(theme::kDarkPalette, true, research_running(), 0.0f);
    // The second argument makes the council live: telemetry plus council is two.
    EXPECT_EQ(count(answering, "LIVE"), 2u);

    // A job id alone is enough for the panel to count as running, which makes the research card
    // the second live one.
    research.active_job_id = "job-1";
    auto researching = live_screen_view(theme::kLightPalette, false, research_running(), 0.0f);
    EXPECT_EQ(count(researching, "LIVE"), 2u);
    EXPECT_TRUE(kit::unnamed_interactive(researching).empty());
}

TEST_F(LiveScreenTest, DescriptionsFollowTheLanguageExceptTheTelemetryCard) {
    set_ui_language(UiLanguage::En);
    auto en = live_screen_view(theme::kDarkPalette, false, research_running(), 0.0f);
    EXPECT_TRUE(kit::find_text(en, "multi-agent deliberation stream"));
    // The telemetry text stays Portuguese in English, and so does the screen's line about active
    // streams below.
    EXPECT_TRUE(kit::find_text(en, "poll do snapshot de soberania"));
    EXPECT_TRUE(kit::find_text(en, "Streams ativos do ruvuze em tempo real"));
    set_ui_language(UiLanguage::Zh);
    auto zh = live_screen_view(theme::kDarkPalette, false, research_running(), 0.0f);
    EXPECT_TRUE(kit::find_text(zh, "12 个研究层的进度"));
    // The stream's name is not translated, only its description.
    EXPECT_TRUE(kit::find_text(zh, "Scriptorium L-Pipeline"));
}

// A live stream's icon sits on a square tile with corners of 8 in the accent tint, as Home's
// quick actions do; an idle one on the faint round badge, its icon muted.
TEST_F(LiveScreenTest, ALiveStreamsIconSitsOnARoundedSquareTile) {
    // Only the answering flag is on, so one view holds both kinds of tile: council and telemetry
    // live, research idle.
    auto view = live_screen_view(theme::kDarkPalette, true, research_running(), 0.0f);
    struct Case {
        const char* name;
        bool live;
    };
    for (const Case& c : {Case{"Council Synthesis", true}, Case{"Command Telemetry", true},
                          Case{"Scriptorium L-Pipeline", false}}) {
        const kit::Node* tile = tarnvik::testing::icon_tile_of(kit::find_text(view, c.name));
        ASSERT_TRUE(tile) << c.name;
        // The width is the same for both kinds; the corners and colours tell them apart.
        EXPECT_EQ(tile->width, kit::Length(kit::Fixed(34))) << c.name;
        for (const bool dark : {true, false}) {
            // The look is worked out once for each theme, since the tint, the hairline and the
            // accent border's opacity depend on it.
            const auto look = tarnvik::testing::container_look(*tile, dark);
            const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
            if (c.live) {
                EXPECT_EQ(look.border.radius, kit::Radius(8)) << c.name << dark;
                EXPECT_EQ(look.background, kit::Background(pal.accent_tint)) << c.name << dark;
                EXPECT_EQ(look.border.color, kit::Color::rgb8(0, 245, 212, dark ? 0.25f : 0.35f))
                    << c.name << dark;
            } else {
                // 999 is far more than half of the 34 width, so the badge comes out round.
                EXPECT_EQ(look.border.radius, kit::Radius(999)) << c.name << dark;
                EXPECT_EQ(look.border.color, pal.hairline) << c.name << dark;
            }
        }
    }
}

TEST_F(LiveScreenTest, ThePulseHasATwoSecondPeriodAndAQuarterShiftPerCard) {
    // The values fit 0.5 + 0.5 * sin(pi * (t + card / 2)). Card 0 starts at the middle, peaks at
    // 0.5 s, peaks again at 2.5 s and is at its lowest at 1.5 s. Each card runs half a second
    // ahead of the one before, so card 1 starts at its peak. Larger angles get a looser tolerance
    // because float rounding grows with them.
    EXPECT_NEAR(live_pulse(0.0f, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(live_pulse(0.5f, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(live_pulse(2.5f, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(live_pulse(0.0f, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(live_pulse(0.0f, 2), 0.5f, 1e-5f);
    EXPECT_NEAR(live_pulse(1.5f, 0), 0.0f, 1e-5f);
}

}  // namespace
}  // namespace tarnvik::ui::layout
