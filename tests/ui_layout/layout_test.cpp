// The root view, the main layout and the sidebar, read as trees without a display: what
// each state shows and which message each control emits.
#include <set>

#include <gtest/gtest.h>

#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/common/relative_time.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/layout/sidebar.hpp"
#include "ui/screens/home/sovereignty_snapshot.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui/state/nav_groups.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;
using theme::format_grouped_int;

class LayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        s.onboarding.active = false;
        const auto now = now_instant();
        s.animation_origin = now - std::chrono::seconds(2);
        s.last_tick_at = now;
        s.screen_changed_at = now - std::chrono::seconds(1);
    }
    void TearDown() override { set_ui_language(UiLanguage::Pt); }

    std::string pressed(const kit::ElementBase& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<Message>();
        return m ? debug_text(*m) : "no message";
    }

    AppState s;
};

// A failed settings write is told where the operator acts: over the guide while it is up,
// else on the Settings screen and on the screen the write was made on, in the language of
// the interface; a success for that key takes it away (app_state's setting_written).
TEST_F(LayoutTest, AFailedSettingsWriteShowsWhereTheOperatorActs) {
    struct Case {
        const char* what;
        Screen origin;
        Screen current;
        bool guide;
        bool shown;
    };
    const Case cases[] = {
        {"made and read on Settings", Screen::Settings, Screen::Settings, false, true},
        {"made on Memory, read there", Screen::ZuvezaMap, Screen::ZuvezaMap, false, true},
        {"made on Memory, read on Settings", Screen::ZuvezaMap, Screen::Settings, false, true},
        {"made on Memory, read on the chat", Screen::ZuvezaMap, Screen::Council, false, false},
        {"made on Settings, read on the Brains", Screen::Settings, Screen::Brains, false, false},
        {"made from the guide, read over it", Screen::Council, Screen::Council, true, true},
    };
    for (const auto& c : cases) {
        AppState t;
        t.onboarding.active = c.guide;
        t.screen = c.current;
        setting_written(t, "zuveza_graph_enabled", 0, Err(std::string("database is locked")),
                        c.origin);
        const std::string want =
            "Não foi possível salvar a configuração zuveza_graph_enabled: database is locked";
        EXPECT_EQ(static_cast<bool>(find_text(app::app_view(t), want)), c.shown) << c.what;
        setting_written(t, "zuveza_graph_enabled", 0, TextResult<void>{}, c.origin);
        EXPECT_FALSE(find_text_containing(app::app_view(t), "Não foi possível")) << c.what;
    }
    s.screen = Screen::Settings;
    for (const auto& [lang, want] :
         {std::pair{UiLanguage::En, "Could not save the setting “LANGUAGE”: disk I/O error"},
          std::pair{UiLanguage::Zh, "无法保存设置 “语言”：disk I/O error"}}) {
        set_ui_language(lang);
        setting_written(s, "ui_lang", 0, Err(std::string("disk I/O error")), Screen::Settings);
        EXPECT_TRUE(find_text(app::app_view(s), want)) << want;
    }
}

// The band of a failed write keeps its parts, so it speaks the language the interface
// speaks when it is shown, not the one it was made in; SQLite's own text stays as it came.
TEST_F(LayoutTest, AFailedSettingsWriteBandFollowsALanguageSwitch) {
    s.screen = Screen::Settings;
    set_ui_language(UiLanguage::En);
    app::app_update(s, msg::SettingWritten{"cascade_enabled", 0, Screen::Settings,
                                           Err(std::string("database is locked")), "true", 0,
                                           5 /* SQLITE_BUSY */});
    const std::pair<UiLanguage, const char*> shown[] = {
        {UiLanguage::En,
         "Could not save the setting “Model cascade”: the database is in use by another program "
         "(database is locked)"},
        {UiLanguage::Zh, "无法保存设置 “模型级联”：数据库正被其他程序占用 (database is locked)"},
        {UiLanguage::Pt,
         "Não foi possível salvar a configuração “Cascata de modelos”: o banco de dados está em "
         "uso por outro programa (database is locked)"},
    };
    for (const auto& [lang, want] : shown) {
        set_ui_language(lang);
        EXPECT_TRUE(find_text(app::app_view(s), want)) << want;
    }
}

TEST_F(LayoutTest, RootShowsTheGuideThenTheSplitOrTheMainLayoutAlone) {
    s.onboarding.active = true;
    s.screen = Screen::Settings;
    auto guide = app::app_view(s);
    EXPECT_TRUE(find_text(guide, "PASSO 1 / 4"));
    EXPECT_FALSE(find_text(guide, "INTELIGÊNCIA"));
    EXPECT_FALSE(find_text(guide, "SESSION_004 //"));
    EXPECT_EQ(pressed(guide, "CONTINUAR"), "Onboarding(Next)");
    EXPECT_EQ(pressed(guide, "FAZER DEPOIS"), "Onboarding(Skip)");
    EXPECT_FALSE(find_button(guide, "VOLTAR"));

    s.onboarding.active = false;
    auto split_view = app::app_view(s);
    auto split = kit::find_kind(split_view, kit::Kind::PaneSplit);
    ASSERT_TRUE(split);
    auto resized = split.value_message<Message>(0.25f);
    ASSERT_TRUE(resized);
    EXPECT_EQ(debug_text(*resized), "PaneResized(ResizeEvent { split: 0, ratio: 0.25 })");
    EXPECT_TRUE(find_text(split_view, "INTELIGÊNCIA"));
    EXPECT_FALSE(find_button(split_view, "Mostrar a barra lateral"));
    // The stack holds the ambient canvas under the content.
    EXPECT_TRUE(kit::find_kind(split_view, kit::Kind::Canvas));

    s.sidebar_hidden = true;
    auto alone = app::app_view(s);
    EXPECT_FALSE(kit::find_kind(alone, kit::Kind::PaneSplit));
    EXPECT_FALSE(find_text(alone, "INTELIGÊNCIA"));
    EXPECT_EQ(pressed(alone, "Mostrar a barra lateral"), "ToggleSidebar");
    EXPECT_TRUE(kit::unnamed_interactive(alone).empty());
    EXPECT_TRUE(kit::unnamed_interactive(split_view).empty());
}

TEST_F(LayoutTest, EveryScreenIsReachableAndFramed) {
    for (Screen screen : kAllScreens) {
        s.screen = screen;
        auto view = main_layout_view(s);
        EXPECT_TRUE(find_text(view, std::string(route_label(screen)))) << route_label(screen);
        if (screen == Screen::Scriptorium) {
            // Built: the research screen itself.
            EXPECT_TRUE(find_text(view, "Tarnvik Scriptorium"));
            continue;
        }
        if (screen == Screen::Brains || screen == Screen::Profiles) {
            EXPECT_TRUE(find_text(view, "IAs & Chaves")) << route_label(screen);
        }
        // Every route shows its own screen (each tested with it), none a placeholder.
        EXPECT_FALSE(find_text_containing(view, "em construção")) << route_label(screen);
    }
    EXPECT_EQ(route_label(Screen::Council), "CHAT");

    // The sidebar reaches the eight listed screens.
    s.nav_groups_open = {true, true, true, true, true, true};
    auto sidebar = sidebar_view(s);
    struct Case {
        std::string button;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{{"Início", "Navigate(Command)"},
                                           {"Conselho", "Navigate(Council)"},
                                           {"IAs & Chaves", "Navigate(Brains)"},
                                           {"Prompts", "Navigate(Templates)"},
                                           {"Memória", "Navigate(ZuvezaMap)"},
                                           {"Histórico", "Navigate(History)"},
                                           {"Custos", "Navigate(CostRollup)"},
                                           {"Configurações", "Navigate(Settings)"},
                                           {"Laboratório de imagem", "Navigate(ImageLab)"},
                                           {"CRIAR", "ToggleNavGroup(2)"},
                                           {"Recolher a barra lateral", "ToggleSidebar"}}) {
        EXPECT_EQ(pressed(sidebar, c.button), c.message) << c.button;
    }
    EXPECT_EQ(pressed(main_layout_view(s), "INITIATE UPLINK"), "NewCouncilSession(None)");
}

// The ages of the Sessions dashboard, History and Home lists and the dashboard's greeting are
// read at the wall instant the last tick set in the state, not at the machine's clock.
TEST_F(LayoutTest, AgesAndTheGreetingFollowTheWallInstantOfTheLastTick) {
    set_ui_language(UiLanguage::En);
    constexpr int64_t day = 1'780'012'800;  // a midnight UTC
    constexpr int64_t created = day + 8 * 3600 - 5 * 60;
    s.panels.recent_sessions = {{"a", "Plano de viagem", "chat", created, 3}};
    s.command_panel.activity = {{"Sessão · a", "sessions · 3 msgs", "COUNCIL", created}};
    struct Case {
        int64_t now;
        const char* greeting;
        const char* age;
    };
    for (const Case& c : {Case{day + 8 * 3600, "Good morning", "ago 5m"},
                          Case{day + 21 * 3600, "Good evening", "ago 13h"}}) {
        const WallInstant wall{std::chrono::seconds(c.now)};
        (void)app::app_update(s, msg::UiTick{s.last_tick_at, wall});
        EXPECT_EQ(s.wall_now, wall);
        s.screen = Screen::Sessions;
        auto dashboard = app::app_view(s);
        EXPECT_TRUE(find_text_containing(dashboard, c.greeting)) << c.now;
        EXPECT_TRUE(find_text(dashboard, std::string("Council · 3 msgs · ") + c.age)) << c.now;
        s.screen = Screen::History;
        EXPECT_TRUE(find_text(app::app_view(s), c.age)) << c.now;
        s.screen = Screen::Command;
        EXPECT_TRUE(find_text(app::app_view(s), c.age)) << c.now;
    }
}

// Any message the window handles is followed by a rebuild, and that rebuild reads the ages
// at the clock of that moment: a row older than a minute never reads "agora" only because
// no tick came since the instant the state held.
TEST_F(LayoutTest, AgesAdvanceOnARebuildThatNoTickPreceded) {
    const int64_t created = unix_seconds_of(wall_clock_now()) - 150;
    const LedgerEntry activity{"Sessão · a", "sessions · 3 msgs", "COUNCIL", created};
    struct Case {
        Screen screen;
        Message handled;
    };
    const Case cases[] = {
        {Screen::History, msg::WindowFocusChanged{true}},
        {Screen::Command, msg::CathedralCommand{home::command_msg::SnapshotLoaded{
                              home::default_snapshot(), {activity}}}},
    };
    for (const Case& c : cases) {
        s.screen = c.screen;
        s.panels.recent_sessions = {{"a", "Plano de viagem", "chat", created, 3}};
        s.command_panel.activity = {activity};
        s.wall_now = WallInstant(std::chrono::seconds(created));  // the last tick's instant
        EXPECT_FALSE(find_text(app::app_view(s), "há 2m")) << debug_text(c.handled);
        (void)app::app_update(s, c.handled);
        EXPECT_TRUE(find_text(app::app_view(s), "há 2m")) << debug_text(c.handled);
    }
}

// The image lab's route label is the program's own text, given in the three languages; the
// Parts' labels read the same in every language.
TEST_F(LayoutTest, TheImageLabsRouteLabelFollowsTheLanguage) {
    s.screen = Screen::ImageLab;
    for (const auto& [lang, label] :
         {std::pair{UiLanguage::Pt, "LABORATÓRIO DE IMAGEM"},
          std::pair{UiLanguage::En, "IMAGE LAB"}, std::pair{UiLanguage::Zh, "图像实验室"}}) {
        set_ui_language(lang);
        EXPECT_EQ(route_label(Screen::ImageLab), label);
        EXPECT_EQ(route_label(Screen::Council), "CHAT");
        EXPECT_TRUE(find_text(main_layout_view(s), label)) << label;
    }
}

TEST_F(LayoutTest, CollapsedGroupsHideTheirItems) {
    s.nav_groups_open = {false, true, false, false, false, false};
    auto sidebar = sidebar_view(s);
    EXPECT_TRUE(find_button(sidebar, "Conselho"));
    EXPECT_FALSE(find_button(sidebar, "Histórico"));
    s.screen = Screen::History;
    EXPECT_EQ(nav_group_item(s.screen), std::optional<size_t>(3));
    EXPECT_FALSE(find_button(sidebar_view(s), "Histórico"));
}

TEST_F(LayoutTest, ThemeSwitchAndLanguageFollowTheState) {
    set_ui_language(UiLanguage::En);
    auto dark = sidebar_view(s);
    EXPECT_EQ(pressed(dark, "SWITCH TO LIGHT"), "ToggleTheme");
    app::app_update(s, msg::ToggleTheme{});
    EXPECT_TRUE(find_button(sidebar_view(s), "SWITCH TO DARK"));
    EXPECT_TRUE(find_text(sidebar_view(s), "INTELLIGENCE"));
    EXPECT_EQ(app::app_title(s), "Tarnvik — Council");
    app::app_update(s, msg::Settings{ui::settings::settings_msg::LangSelected{UiLanguage::Zh}});
    EXPECT_EQ(app::app_title(s), "Tarnvik — 议事厅");
    EXPECT_EQ(app::app_theme(s)->name(), "Hyper-Mint");
}

TEST_F(LayoutTest, FooterModeAndSavings) {
    s.keys_read.state = KeysRead::State::Read;
    auto footer_has = [&](std::string_view text) {
        return static_cast<bool>(find_text(main_layout_view(s), text));
    };
    EXPECT_TRUE(footer_has("MODO: NADA CONFIGURADO"));
    EXPECT_FALSE(find_text_containing(main_layout_view(s), "ECONOMIA DA MEMÓRIA"));
    s.credentials.anthropic_key = "k";
    s.credentials.gemini_key = "k";
    EXPECT_TRUE(footer_has("MODO: NADA CONFIGURADO"));
    s.credentials.hosted_url = "https://nimbrel.example";
    EXPECT_TRUE(footer_has("MODO: NADA CONFIGURADO"));
    s.credentials.hosted_token = "t";
    EXPECT_TRUE(footer_has("MODO: NUVEM"));
    s.credentials.student_artifact_dir = "/models/student";
    EXPECT_TRUE(footer_has("MODO: LOCAL + NUVEM"));
    s.zuveza_panel.tokens_saved = 1234567;
    EXPECT_TRUE(footer_has("ECONOMIA DA MEMÓRIA: 1.234.567 tok"));
}

TEST_F(LayoutTest, CouncilRouteShowsTheStartCardOnlyInChatModeWithNothingConfigured) {
    s.screen = Screen::Council;
    s.keys_read.state = KeysRead::State::Read;
    auto view = main_layout_view(s);
    EXPECT_TRUE(find_text_containing(view, "Bem-vindo! Escolha como começar:"));
    EXPECT_EQ(pressed(view, "PESQUISA"), "CouncilModeChanged(Scriptorium)");
    s.council_mode = CouncilMode::Code;
    EXPECT_FALSE(find_text_containing(main_layout_view(s), "Bem-vindo! Escolha como começar:"));
    s.council_mode = CouncilMode::Geral;
    s.credentials.openai_key = "sk";
    EXPECT_FALSE(find_text_containing(main_layout_view(s), "Bem-vindo! Escolha como começar:"));
}

// Each mode is a small card of icon and title; what the mode does is told by its tooltip,
// below the card, in the interface language.
TEST_F(LayoutTest, ModeCardsCarryTheirDescriptionInTheirTooltip) {
    struct Case {
        UiLanguage lang;
        std::string title;
        std::string description;
        CouncilMode mode;
    };
    s.screen = Screen::Council;
    s.council_mode = CouncilMode::Council;
    for (const Case& c :
         {Case{UiLanguage::Pt, "CONVERSA",
               "Chat normal — o roteador escolhe a melhor IA para cada pergunta",
               CouncilMode::Geral},
          Case{UiLanguage::Pt, "CONSELHO",
               "Várias IAs deliberam em paralelo e uma preside a síntese (Council)",
               CouncilMode::Council},
          Case{UiLanguage::En, "CODE", "Programming-focused mode", CouncilMode::Code},
          Case{UiLanguage::Zh, "研究", "使用真实来源的深度研究，例如 arXiv（Scriptorium）",
               CouncilMode::Scriptorium}}) {
        set_ui_language(c.lang);
        auto view = main_layout_view(s);
        auto card = find_button(view, c.title);
        ASSERT_TRUE(card) << c.title;
        EXPECT_EQ(pressed(view, c.title),
                  "CouncilModeChanged(" +
                      std::string(c.mode == CouncilMode::Geral     ? "Geral"
                                  : c.mode == CouncilMode::Code    ? "Code"
                                  : c.mode == CouncilMode::Council ? "Council"
                                                                   : "Scriptorium") +
                      ")");
        const auto& b = card.node->as<kit::ButtonProps>();
        EXPECT_EQ(b.padding, (kit::Padding{6, 12}));
        EXPECT_EQ(b.style.name, std::string_view("mode_card_style"));
        EXPECT_EQ(b.style.value, c.mode == CouncilMode::Council ? 1.0f : 0.0f) << c.title;
        // icon 12 x 12 and the title at 11, side by side 6 apart
        const kit::Node& row = *card.node->children.at(0);
        EXPECT_EQ(row.as<kit::BoxProps>().spacing, 6.0f);
        EXPECT_EQ(row.children.at(0)->width, kit::Fixed(12));
        EXPECT_EQ(row.children.at(1)->as<kit::TextProps>().size, 11.0f);
        // the description lives in the tooltip around the card, not under it
        ASSERT_GE(card.path_up.size(), 2u);
        const kit::Node& tip = *card.path_up[1];
        ASSERT_EQ(tip.kind, kit::Kind::Tooltip) << c.title;
        const auto& t = tip.as<kit::TooltipProps>();
        EXPECT_EQ(t.text, c.description);
        EXPECT_EQ(t.position, kit::TooltipPosition::Bottom);
        EXPECT_EQ(t.gap, 6.0f);
        EXPECT_EQ(t.padding, kit::Padding{8});
        EXPECT_EQ(t.style.name, std::string_view("raised_card"));
        EXPECT_FALSE(find_text(view, c.description)) << c.description;
    }
}

// The sidebar keeps the current screen's row in view (its group's header while the group is
// closed), and no group header shares a name with one of its items.
TEST_F(LayoutTest, SidebarRevealsTheCurrentRowAndNamesGroupsApart) {
    auto nav_reveal = [&] {
        const auto sidebar = sidebar_view(s);  // the found node lives in this tree
        auto f = kit::find_kind(sidebar, kit::Kind::Scrollable);
        return f ? f.node->as<kit::ScrollableProps>().reveal : std::string("(none)");
    };
    s.screen = Screen::Settings;
    s.nav_groups_open = {false, true, false, false, true, false};
    EXPECT_EQ(nav_reveal(), "nav-item-" + std::to_string(static_cast<int>(Screen::Settings)));
    EXPECT_TRUE(kit::find_id(sidebar_view(s), nav_reveal()));
    s.nav_groups_open[4] = false;
    EXPECT_EQ(nav_reveal(), "nav-group-4");
    EXPECT_TRUE(kit::find_id(sidebar_view(s), "nav-group-4"));
    s.screen = Screen::Live;  // listed nowhere
    EXPECT_EQ(nav_reveal(), "");

    s.nav_groups_open = {true, true, true, true, true, true};
    struct Case {
        UiLanguage lang;
        std::string group, item;
    };
    for (const Case& c : {Case{UiLanguage::Zh, "首页（分组）", "首页"},
                          Case{UiLanguage::Zh, "记忆（分组）", "记忆"},
                          Case{UiLanguage::Pt, "INÍCIO (grupo)", "Início"},
                          Case{UiLanguage::Pt, "MEMÓRIA (grupo)", "Memória"},
                          Case{UiLanguage::En, "HOME (group)", "Home"},
                          Case{UiLanguage::En, "CREATE", "Prompts"}}) {
        set_ui_language(c.lang);
        auto sidebar = sidebar_view(s);
        EXPECT_TRUE(find_button(sidebar, c.group)) << c.group;
        EXPECT_TRUE(find_button(sidebar, c.item)) << c.item;
    }
}

// Every screen opens in a scroll area of its own (each council mode too), so a screen
// never opens at the place another one was scrolled to; the chat and the council fill it.
TEST_F(LayoutTest, EachScreenOpensInItsOwnScrollArea) {
    struct Area {
        std::string id;
        bool fills = false;
    };
    auto route_area = [&] {
        // the first scroll area of the pane is the route's
        auto view = main_layout_view(s);
        auto f = kit::find_kind(view, kit::Kind::Scrollable);
        if (!f) return Area{"(none)"};
        return Area{f.node->id, f.node->children.at(0)->height.is_fill()};
    };
    std::set<std::string> ids;
    for (Screen screen : {Screen::Settings, Screen::Brains, Screen::History, Screen::Council}) {
        s.screen = screen;
        ids.insert(route_area().id);
    }
    s.screen = Screen::Council;
    for (CouncilMode mode : {CouncilMode::Code, CouncilMode::Council, CouncilMode::Scriptorium}) {
        s.council_mode = mode;
        const Area a = route_area();
        ids.insert(a.id);
        EXPECT_EQ(a.fills, mode != CouncilMode::Scriptorium) << a.id;
    }
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids.count("(none)"), 0u);
}

TEST_F(LayoutTest, RecoveryBannerTexts) {
    EXPECT_FALSE(find_button(main_layout_view(s), "RESTAURAR"));
    Recovery r;
    r.draft = "x";
    s.recovery = r;
    auto draft_only = main_layout_view(s);
    EXPECT_TRUE(find_text(draft_only, "Há um rascunho local não enviado."));
    EXPECT_EQ(pressed(draft_only, "RESTAURAR"), "RestoreRecovery");
    EXPECT_EQ(pressed(draft_only, "DESCARTAR"), "DismissRecovery");
    db::PendingPrompt p;
    p.content = "o prompt";
    s.recovery->pending = p;
    EXPECT_TRUE(
        find_text(main_layout_view(s),
                  "A sessão terminou sem resposta e há um rascunho local não enviado: o prompt"));
    s.recovery->draft.reset();
    set_ui_language(UiLanguage::En);
    auto pending_only = main_layout_view(s);
    EXPECT_TRUE(
        find_text(pending_only, "The session ended with a prompt still unanswered: o prompt"));
    EXPECT_TRUE(find_button(pending_only, "RESTAURAR"));  // the two labels stay Portuguese
}

TEST_F(LayoutTest, GroupedIntegers) {
    EXPECT_EQ(format_grouped_int(0), "0");
    EXPECT_EQ(format_grouped_int(999), "999");
    EXPECT_EQ(format_grouped_int(12345), "12.345");
    EXPECT_EQ(format_grouped_int(-1000000), "-1.000.000");
}

}  // namespace
}  // namespace tarnvik::ui::layout
