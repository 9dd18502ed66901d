// The Home screen read as a tree, and the ring's geometry without a display.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "support/looks.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/look.hpp"
#include "ui/screens/home/command_screen.hpp"
#include "ui/screens/home/ring_gauge.hpp"
#include "ui/screens/home/sovereignty_snapshot.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;
using home::draw_ring_gauge;
using home::frontier_dollars;
using home::ring_geometry;
using home::short_token_count;
using kit::find_button;
using kit::find_text;
constexpr float kPi = std::numbers::pi_v<float>;

// The tests build the Home view from plain state and search the resulting tree for texts and
// buttons, or record the ring's drawing commands in a Frame and measure them. A test changes panel
// or local and then calls view() again, since a tree built earlier keeps showing the state it was
// built from. The ring tests need no view: they call ring_geometry for numbers and draw_ring_gauge
// for commands.
class CommandViewTest : public ::testing::Test {
  protected:
    // The language is shared by the whole process and the expected texts are mostly Portuguese, so
    // it is reset after every test, including one that stops at a failed ASSERT.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }
    El view(bool generating = false, bool researching = false) {
        return cathedral_command_view(panel, local, true, generating, researching, 0.0f, 0)
            .map([](home::CathedralCommandMessage c) -> Message {
                // The panel's own message is wrapped in the application's Message, the type that
                // pressed() asks the button for.
                return msg::CathedralCommand{std::move(c)};
            });
    }
    // Failures come back as text too, so a missing button or message shows up in the EXPECT_EQ
    // output instead of ending the test.
    std::string pressed(const El& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<Message>();
        return m ? debug_text(*m) : "no message";
    }
    // The values are matched to fields by position, so a change in the order of
    // CommandPanelState's fields must be repeated here. The keys start as read, which the start
    // card requires, and the default snapshot is still checking with 4 brains in total.
    home::CommandPanelState panel{
        {},           {},     {KeysRead::State::Read, {}}, std::nullopt, home::default_snapshot(),
        std::nullopt, nullptr};
    ai::gguf::LocalModelFacts local;
};

// The local card shows the local model's facts as the state holds them, whatever the
// environment says at the moment the view is built.
TEST_F(CommandViewTest, TheLocalCardShowsTheStateFactsOfTheLocalModel) {
    panel.snapshot.checking = false;
    EXPECT_TRUE(find_text(view(), "sem modelo · CPU · CPU"));
    EXPECT_TRUE(find_text(view(), "SEM MODELO"));
    local.model_path = "/estado/qwen3-8b.gguf";
    local.label = "qwen3-8b";
    local.status_line = "CPU · ativo em CPU";
    auto configured = view();
    // The line is the label joined to the status line, both taken from the state as they stand.
    EXPECT_TRUE(find_text(configured, "qwen3-8b · CPU · ativo em CPU"));
    EXPECT_TRUE(find_text(configured, "NÃO TESTADO"));
    EXPECT_FALSE(find_text(configured, "SEM MODELO"));
}

TEST_F(CommandViewTest, CheckingShowsTheSovereigntyCardAndABareInstallationTheStartCard) {
    auto checking = view();
    EXPECT_TRUE(find_text(checking, "CHECKING"));
    EXPECT_TRUE(find_text(checking, "Índice de Soberania"));
    // Live brains over total brains, from the default snapshot.
    EXPECT_TRUE(find_text(checking, "0/4"));
    EXPECT_FALSE(find_text(checking, "Comece em 2 minutos"));

    // Two things bring up the start card here: the check has finished and no key is known. Setting
    // has_any_key at the end of the test brings the index card back with no brain live.
    panel.snapshot.checking = false;
    panel.snapshot.total_brains = 8;
    auto bare = view();
    EXPECT_TRUE(find_text(bare, "NOMINAL"));
    EXPECT_TRUE(find_text(bare, "Comece em 2 minutos"));
    EXPECT_FALSE(find_text(bare, "Índice de Soberania"));
    EXPECT_EQ(pressed(bare, "ABRIR BRAINS"), "CathedralCommand(Go(Brains))");
    EXPECT_EQ(pressed(bare, "CONVERSAR"), "CathedralCommand(Go(Chat))");
    EXPECT_EQ(pressed(bare, "Sala do Conselho"), "CathedralCommand(Go(Council))");
    EXPECT_EQ(pressed(bare, "Memória & economia"), "CathedralCommand(Go(Zuveza))");
    EXPECT_TRUE(find_text(bare, "Nada ainda — suas sessões e atividades aparecem aqui."));
    // No control that can be operated may lack a name.
    EXPECT_TRUE(kit::unnamed_interactive(bare).empty());

    panel.snapshot.has_any_key = true;
    EXPECT_TRUE(find_text(view(), "Índice de Soberania"));
}

// Until the keys are read, a bare installation is not known to be bare: in place of the start
// card, Home says what the Brains cards say and leads to them.
TEST_F(CommandViewTest, WhileTheKeysAreNotReadHomeSaysSoInPlaceOfTheStartCard) {
    panel.snapshot.checking = false;
    struct Case {
        KeysRead keys;
        const char* badge;
    };
    const Case cases[] = {
        {{KeysRead::State::Reading, {}}, "LENDO O COFRE…"},
        {{KeysRead::State::Unanswered, "o cofre está bloqueado"}, "COFRE SEM RESPOSTA"},
    };
    // The snapshot stays settled and without a key in both cases, so the key state alone keeps the
    // start card away.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.badge);
        panel.keys = c.keys;
        auto unread = view();
        EXPECT_FALSE(find_text(unread, "Comece em 2 minutos"));
        EXPECT_FALSE(find_text(unread, "Cole uma chave de IA"));
        EXPECT_TRUE(find_text(unread, c.badge));
        EXPECT_TRUE(find_text(unread, keys_state_text(c.keys).str()));
        EXPECT_EQ(pressed(unread, "ABRIR BRAINS"), "CathedralCommand(Go(Brains))");
        EXPECT_TRUE(kit::unnamed_interactive(unread).empty());
    }
}

TEST_F(CommandViewTest, LivePillsActivityRowsAndSavedTokenForms) {
    panel.snapshot.checking = false;
    auto generating = view(true, false);
    size_t live = 0;
    // The comparison binds tighter than +=, so each matching text adds one. Generating alone
    // lights one pill, and researching adds a second.
    for (const auto& t : kit::all_texts(generating)) live += t == "AO VIVO";
    EXPECT_EQ(live, 1u);
    auto both = view(true, true);
    live = 0;
    for (const auto& t : kit::all_texts(both)) live += t == "AO VIVO";
    EXPECT_EQ(live, 2u);

    panel.activity = {{"Sessão · a", "sessions · 2 msgs", "COUNCIL", 0},
                      {"Sessão · b", "sessions · 1 msgs", "COUNCIL", 0}};
    auto rows = view();
    EXPECT_TRUE(find_text(rows, "Sessão · a"));
    EXPECT_TRUE(find_text(rows, "sessions · 1 msgs"));
    EXPECT_FALSE(find_text(rows, "Nada ainda — suas sessões e atividades aparecem aqui."));

    struct Form {
        int64_t tokens;
        const char* shortened;
        const char* dollars;
    };
    // The dollar figures follow 15 dollars per million tokens: 1234567 tokens give 18.5185, shown
    // as $18.52, and 1500 give 0.0225, shown as $0.02. Counts under a thousand are printed whole,
    // and a negative count, which the savings sum can produce, is shortened to 0.
    for (const Form& f :
         {Form{1234567, "1.2M", "$18.52"}, Form{1500, "1.5k", "$0.02"}, Form{999, "999", "$0.01"},
          Form{0, "0", "$0.00"}, Form{-40, "0", "$-0.00"}}) {
        EXPECT_EQ(short_token_count(f.tokens), f.shortened) << f.tokens;
        // The negative row checks the shortened form only.
        if (f.tokens >= 0) {
            EXPECT_EQ(frontier_dollars(f.tokens), f.dollars) << f.tokens;
        }
    }
}

// Each quick action's icon sits on a square tile with corners of 8 in the accent tint, not
// on a round pill.
TEST_F(CommandViewTest, QuickActionIconsSitOnRoundedSquareTiles) {
    // The tree is kept in a local because the tile pointers taken below must not outlive it.
    const auto v = view();
    for (const char* title : {"Conversar", "Sala do Conselho", "Encomendar pesquisa",
                              "Gerenciar brains", "Memória Zuveza"}) {
        const kit::Node* tile = tarnvik::testing::icon_tile_of(find_text(v, title));
        ASSERT_TRUE(tile) << title;
        EXPECT_EQ(tile->width, kit::Length(kit::Fixed(34))) << title;
        for (const bool dark : {true, false}) {
            const auto look = tarnvik::testing::container_look(*tile, dark);
            const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
            EXPECT_EQ(look.border.radius, kit::Radius(8)) << title;
            // The border has the same colour in both themes, but its opacity is 0.25 in dark and
            // 0.35 in light.
            EXPECT_EQ(look.border.color, kit::Color::rgb8(0, 245, 212, dark ? 0.25f : 0.35f))
                << title;
            EXPECT_EQ(look.background, kit::Background(pal.accent_tint)) << title;
        }
    }
}

// The track is the dash pattern [2, 7] around the whole circle, each dash a 2 px stroke cut
// square at its ends; the value arc keeps its round ends.
TEST_F(CommandViewTest, TheRingTrackIsTwoPixelTicksSevenPixelsApart) {
    kit::Frame f({230, 230});
    draw_ring_gauge({0.5f, 0.0f, false}, f, theme::kDarkPalette);
    // Half of the 230 px side less a margin of 18, with the centre at (115, 115).
    const float r = 97;
    std::vector<float> starts;
    size_t arcs = 0;
    for (const auto& cmd : f.commands()) {
        const auto* line = std::get_if<kit::canvas_cmd::Polyline>(&cmd);
        if (!line) continue;
        // Track ticks are told apart from the value strokes by colour alone, so the hairline
        // colour must stay unused by the glow, arc and tail.
        if (line->stroke.color != theme::kDarkPalette.hairline) {
            ++arcs;
            EXPECT_EQ(line->stroke.cap, kit::LineCap::Round);
            continue;
        }
        ASSERT_EQ(line->points.size(), 2u);
        EXPECT_EQ(line->stroke.cap, kit::LineCap::Butt);
        EXPECT_FLOAT_EQ(line->stroke.width, 4);
        const auto a = line->points[0], b = line->points[1];
        // The straight distance between the ends stands in for the arc length; at radius 97 a 2 px
        // arc differs from it by far less than the tolerance.
        EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 2.0f, 0.01f);
        float angle = std::atan2(a.y - 115, a.x - 115);
        // atan2 gives angles from -π to π, so the upper half is moved up by a full turn to make
        // the starts run on from 0. The small margin keeps a first tick that lands just below 0
        // from being read as a full turn, about 609 px.
        if (angle < -1e-4f) angle += 2 * kPi;
        starts.push_back(angle * r);
    }
    EXPECT_EQ(arcs, 3u);  // glow, arc and tail
    // 2πr = 609.5 px: dashes start every 9 px from 0 to 603.
    ASSERT_EQ(starts.size(), 68u);
    for (size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], 9.0f * static_cast<float>(i), 0.05f) << i;
}

TEST_F(CommandViewTest, TheRingFollowsItsValueClockAndFrame) {
    struct Case {
        float value;
        bool checking;
        const char* figure;
        bool tail;
    };
    // The figure is the rounded percentage, so 0.426 reads 43 and 0.424 reads 42, and checking
    // replaces it with an ellipsis. The tail is absent at 0.04 and present at 0.05. A negative
    // value reads 0, while 1.7 still reads 170 although its sweep may not pass one full turn.
    for (const Case& c : {Case{0.0f, false, "0", false}, Case{0.04f, false, "4", false},
                          Case{0.05f, false, "5", true}, Case{1.0f, false, "100", true},
                          Case{0.426f, false, "43", true}, Case{0.424f, false, "42", true},
                          Case{0.7f, true, "…", true}, Case{-0.3f, false, "0", false},
                          Case{1.7f, false, "170", true}}) {
        const auto g = ring_geometry({c.value, 0.0f, c.checking}, {230, 230});
        EXPECT_EQ(g.figure, c.figure) << c.value;
        EXPECT_EQ(g.tail, c.tail) << c.value;
        EXPECT_LE(g.sweep, 2 * kPi + 1e-6f);
    }
    const auto square = ring_geometry({0.5f, 0.0f, false}, {230, 230});
    EXPECT_FLOAT_EQ(square.radius, 97);
    // The shorter side sets the radius, 200 / 2 - 18 = 82, and the ring is centred in the frame.
    const auto wide = ring_geometry({0.5f, 0.0f, false}, {300, 200});
    EXPECT_FLOAT_EQ(wide.radius, 82);
    EXPECT_FLOAT_EQ(wide.center.x, 150);
    EXPECT_FLOAT_EQ(wide.center.y, 100);
    // At t = 0 the dot is at 12 o'clock with pulse 0.5.
    EXPECT_NEAR(wide.dot.x, 150, 1e-4f);
    EXPECT_NEAR(wide.dot.y, 100 - 82, 1e-4f);
    EXPECT_FLOAT_EQ(wide.dot_radius, 3.75f);
    EXPECT_FLOAT_EQ(wide.glow_radius, 8.5f);
    // Angles start at 12 o'clock, which is -π/2. A value of 0.5 fills half a turn, and the tail
    // begins 72 percent of the way along it.
    EXPECT_NEAR(square.tail_start, -kPi / 2 + 0.72f * kPi, 1e-5f);

    // The same inputs draw the same frame.
    kit::Frame a({230, 230}), b({230, 230});
    draw_ring_gauge({0.426f, 3.0f, false}, a, theme::kDarkPalette);
    draw_ring_gauge({0.426f, 3.0f, false}, b, theme::kDarkPalette);
    EXPECT_EQ(a.command_count(), b.command_count());
    EXPECT_GT(a.command_count(), 50u);  // the dashed track
    // The label is chosen while drawing, so the language has to be set before draw_ring_gauge is
    // called; TearDown restores it.
    set_ui_language(UiLanguage::En);
    kit::Frame en({230, 230});
    draw_ring_gauge({0.0f, 0.0f, false}, en, theme::kDarkPalette);
    bool label = false;
    for (const auto& cmd : en.commands()) {
        if (auto* text = std::get_if<kit::canvas_cmd::Text>(&cmd))
            label = label || text->text.content == "SOVEREIGNTY";
    }
    EXPECT_TRUE(label);
}

}  // namespace
}  // namespace tarnvik::ui::layout
