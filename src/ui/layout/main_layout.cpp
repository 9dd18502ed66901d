/*
 * Builds the whole window from the state: top bar, the recovery and settings bands when there is
 * something to say, the current screen in a scroll area, and the footer. main_layout_view stacks
 * these bands; routed_view picks the screen by s.screen, hands it its share of the state and wraps
 * its messages into state::Message, and council_route splits once more by s.council_mode.
 * Animations and ages are derived from timestamps held in the state, not from a clock read here.
 * The tests for a local or cloud configuration are shared by the footer and the store card.
 */
#include "ui/layout/main_layout.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ai/gguf/local_runtime.hpp"
#include "ai/routing.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/common/relative_time.hpp"
#include "ui/layout/council_route.hpp"
#include "ui/layout/settings_notice.hpp"
#include "ui/screens/costs/view.hpp"
#include "ui/screens/history/view.hpp"
#include "ui/screens/home/command_screen.hpp"
#include "ui/screens/live/view.hpp"
#include "ui/screens/memory/view.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui/screens/panels/view/image_lab_view.hpp"
#include "ui/screens/quick_start/quick_start.hpp"
#include "ui/screens/research/scriptorium_view.hpp"
#include "ui/screens/sessions/dashboard_screen.hpp"
#include "ui/screens/settings/view.hpp"
#include "ui/screens/templates/view.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {
namespace {

using common::CouncilMode;
using common::Screen;
using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
namespace msg = state::msg;
namespace icons = theme::icons;
using theme::fonts_mono_latin;
using theme::format_grouped_int;
using theme::icon;
using theme::label;
using theme::mono;
using theme::prose;
using theme::pulse_dot;
using theme::seconds_between;

constexpr float kPi = 3.14159265358979f;

// The argument q is the pulse from main_layout_view, from 0 to 1, and goes to the status dot. The
// spacer between the left cluster and the rest takes the free width, so status and uplink stay at
// the right edge however long the route label is.
El top_bar(const state::AppState& s, float q) {
    const auto& pal = palette_of(s);
    std::vector<El> cluster;
    if (s.sidebar_hidden) {
        cluster.push_back(kit::button(icon(icons::kMenu, 16, pal.text_muted))
                              .padding(6)
                              .style(theme::ghost_button)
                              .name(std::string(common::tr(
                                  {"Mostrar a barra lateral", "Show the sidebar", "显示侧边栏"})))
                              .on_press(state::Message{msg::ToggleSidebar{}}));
    }
    cluster.push_back(label("SESSION_004 //", 13, mono(FontWeight::Medium), pal.text_muted));
    cluster.push_back(label(std::string(route_label(s.screen)), 13, mono(FontWeight::Medium),
                            theme::info_ink(pal)));
    El left = kit::row(std::move(cluster)).spacing(8).align_items(kit::Align::Center);

    kit::Widget status =
        kit::container(
            kit::row(pulse_dot(7, q), label("Live Sync", 12, fonts_mono_latin(), pal.text_muted))
                .spacing(8)
                .align_items(kit::Align::Center))
            .padding({6, 14})
            .style(theme::neutral_pill);
    El uplink = kit::button(label("INITIATE UPLINK", 12, mono(FontWeight::Medium), pal.accent))
                    .padding({9, 20})
                    .style(theme::accent_outline_pill)
                    .name("INITIATE UPLINK")
                    .on_press(state::Message{msg::NewCouncilSession{}});
    return kit::row(std::move(left), kit::horizontal_space(), std::move(status),
                    kit::space().width(Fixed(12)), std::move(uplink))
        .padding({16, 28})
        .align_items(kit::Align::Center)
        .width(Fill);
}

// Returns nothing unless there is a pending prompt or a draft, also when s.recovery itself is set
// but holds neither, so main_layout_view adds no empty band.
std::optional<El> recovery_banner(const state::AppState& s) {
    if (!s.recovery || (!s.recovery->pending && !s.recovery->draft)) return std::nullopt;
    const auto& pal = palette_of(s);
    const auto& r = *s.recovery;
    std::string text;
    // The case with both comes first, since the pending test alone would hide the draft. A pending
    // prompt is quoted in full; a draft is only announced. The last branch can take the draft for
    // granted because the guard above has ruled out having neither.
    if (r.pending && r.draft) {
        text = std::string(common::tr(
                   {"A sessão terminou sem resposta e há um rascunho local não enviado:",
                    "The session ended without a reply and there is an unsent local draft:",
                    "会话结束时没有回复，且有未发送的本地草稿："})) +
               " " + r.pending->content;
    } else if (r.pending) {
        text = std::string(common::tr({"A sessão terminou com um prompt ainda sem resposta:",
                                       "The session ended with a prompt still unanswered:",
                                       "会话结束时仍有提示词未获回复："})) +
               " " + r.pending->content;
    } else {
        text = std::string(
            common::tr({"Há um rascunho local não enviado.", "There is an unsent local draft.",
                        "有一份未发送的本地草稿。"}));
    }
    kit::Widget words = kit::column(label(std::string(common::tr({"RECUPERAÇÃO DISPONÍVEL",
                                                                  "RECOVERY AVAILABLE", "可恢复"})),
                                          11, mono(FontWeight::Medium), pal.accent),
                                    label(std::move(text), 12, prose(), pal.text_muted))
                            .spacing(3)
                            .width(Fill);
    const kit::Color on_accent_ink =
        s.dark_theme ? kit::Color::rgb8(0, 32, 26) : kit::Color::rgb8(255, 255, 255);
    El restore = kit::button(label("RESTAURAR", 11, mono(FontWeight::Medium), on_accent_ink))
                     .padding({8, 14})
                     .style(theme::primary_button)
                     .name("RESTAURAR")
                     .on_press(state::Message{msg::RestoreRecovery{}});
    El dismiss = kit::button(label("DESCARTAR", 11, mono(FontWeight::Medium), pal.text_muted))
                     .padding({8, 14})
                     .style(theme::ghost_button)
                     .name("DESCARTAR")
                     .on_press(state::Message{msg::DismissRecovery{}});
    El card = kit::container(kit::row(std::move(words), std::move(restore), std::move(dismiss))
                                 .spacing(12)
                                 .align_items(kit::Align::Center)
                                 .width(Fill))
                  .padding({10, 16})
                  .width(Fill)
                  .style(theme::raised_card);
    // The padding runs top, right, bottom, left. The 28 at the sides is also used by the top bar,
    // the routed pane and the footer, so change them together to keep the edges in line.
    return kit::container(std::move(card)).padding({8, 28, 0, 28}).width(Fill);
}

// Holds all three languages of each text, and council_route picks one at each build; text already
// translated in the static table would freeze the language of the first call.
struct ModeCard {
    CouncilMode mode;
    common::Tr label;
    std::string_view icon;
    common::Tr description;
};

// Built on the first call and shared from then on. The array order is the order of the cards on
// screen, and a further mode needs both a larger array size and a case in council_route.
const std::array<ModeCard, 4>& mode_cards() {
    static const std::array<ModeCard, 4> kCards = {
        ModeCard{CouncilMode::Geral,
                 {"CONVERSA", "CHAT", "对话"},
                 icons::kPeople,
                 {"Chat normal — o roteador escolhe a melhor IA para cada pergunta",
                  "Regular chat — the router picks the best AI for each question",
                  "普通聊天 — 路由器为每个问题选择最佳 AI"}},
        ModeCard{CouncilMode::Code,
                 {"CÓDIGO", "CODE", "代码"},
                 icons::kCode,
                 {"Modo focado em programação", "Programming-focused mode", "专注编程模式"}},
        ModeCard{CouncilMode::Council,
                 {"CONSELHO", "COUNCIL", "议事厅"},
                 icons::kHub,
                 {"Várias IAs deliberam em paralelo e uma preside a síntese (Council)",
                  "Several AIs deliberate in parallel; one chairs the synthesis (Council)",
                  "多个 AI 并行审议，一个主持综合（议事厅）"}},
        ModeCard{CouncilMode::Scriptorium,
                 {"PESQUISA", "RESEARCH", "研究"},
                 icons::kBook,
                 {"Pesquisa profunda com fontes reais, ex.: arXiv (Scriptorium)",
                  "Deep research with real sources, e.g. arXiv (Scriptorium)",
                  "使用真实来源的深度研究，例如 arXiv（Scriptorium）"}},
    };
    return kCards;
}

// Screens that take the pane's height and keep their composer in view: the chat and the
// council. The rest grow with their content.
bool fills_pane(const state::AppState& s) {
    // The council route in research mode is left out: it shows the research screen, which grows
    // with its content and leaves the scrolling to the pane.
    return s.screen == Screen::Council && s.council_mode != CouncilMode::Scriptorium;
}

// The research screen, on its route and as the council's fourth mode.
El scriptorium_screen(const state::AppState& s) {
    // Both places are fed from the same s.scriptorium_panel, so a run started in one is seen in
    // the other.
    return research::view_scriptorium_panel(s.scriptorium_panel, s.dark_theme)
        .map([](research::ScriptoriumPanelMessage m) {
            return state::Message{msg::ScriptoriumPanel{std::move(m)}};
        });
}

// With the store card over the chat the two share the pane's height: the chat keeps at
// least kChatLeast (its transcript's heading or last entry over its status rows and
// composer) and the card takes up to its own height of the rest, scrolling in what is left
// when that is less (never under kCardLeast: its title and download button). kFrameHeight is
// what the window gives the rest of the frame: the top bar, the mode cards, the footer and
// the gaps between.
constexpr float kFrameHeight = 172;
constexpr float kChatLeast = 340;
constexpr float kCardLeast = 110;

El store_card_area(const state::AppState& s) {
    // In a window 900 high the card may take 900 - 172 - 340 = 388, and at 700 it gets 188. At 622
    // the rest is exactly 110, and below that the card keeps 110, so the column outgrows the pane
    // and the scroll area around the route takes over.
    const float room = std::max(kCardLeast, s.window_height - kFrameHeight - kChatLeast);
    constexpr std::string_view kArea = "model-store-area";
    return kit::scrollable(quick_start::quick_start_view(
                               {palette_of(s), s.dark_theme, s.quick_start, s.keys_read,
                                s.panels.hardware, s.panels.downloads, std::string(kArea)})
                               .map([](quick_start::QuickStartMessage m) -> state::Message {
                                   return msg::QuickStart{std::move(m)};
                               }))
        .name(std::string(common::tr({"Como começar", "How to start", "如何开始"})))
        .style(theme::thin_scrollbar)
        .width(Fill)
        .height(kit::Shrink)
        .max_height(room)
        .id(std::string(kArea));
}

// A strut beside the element: the row is never lower than `least`.
El at_least(El e, float least) {
    return kit::row(kit::space().width(Fixed(0)).height(Fixed(least)), std::move(e).width(Fill));
}

El council_route(const state::AppState& s) {
    std::vector<El> cards;
    for (const auto& c : mode_cards()) {
        cards.push_back(mode_card(s, std::string(common::tr(c.label)), c.icon, c.mode,
                                  std::string(common::tr(c.description))));
    }
    std::vector<El> parts;
    parts.push_back(kit::row(std::move(cards)).spacing(8));
    // True only in CouncilMode::Geral, so the council, research and code modes are never pushed
    // down by the card.
    const bool store = shows_model_store(s);
    if (store) parts.push_back(store_card_area(s));
    // Geral and Code share the chat view, which learns the mode through chat_screen_input. The
    // switch has no default, so a compiler that warns about unhandled enum values points at a mode
    // added later.
    switch (s.council_mode) {
        case CouncilMode::Council:
            parts.push_back(council::council_screen_view(council_view_input(s))
                                .map([](council::CouncilMessage m) {
                                    return state::Message{msg::Council{std::move(m)}};
                                })
                                .height(Fill));
            break;
        case CouncilMode::Scriptorium:
            parts.push_back(scriptorium_screen(s));
            break;
        case CouncilMode::Code:
        case CouncilMode::Geral: {
            El chat = chat::view_chat_screen(chat_screen_input(s))
                          .map(state::chat_screen_message_to_message)
                          .width(Fill)
                          .height(Fill);
            // The strut keeps the chat at 340 when the store card takes its share; without it Fill
            // would let the chat shrink to whatever is left. The row is a new element around the
            // chat, so it needs its own height(Fill) to go on filling a taller pane.
            if (store) chat = at_least(std::move(chat), kChatLeast).height(Fill);
            parts.push_back(std::move(chat));
            break;
        }
    }
    El column = kit::column(std::move(parts)).spacing(12).width(Fill);
    // The Fill heights inside the column share out the height given here. In research mode the
    // column keeps its natural height, which the pane then scrolls.
    if (fills_pane(s)) return std::move(column).height(Fill);
    return column;
}

// The dashboard's artifact cards: the three newest sessions with their message count and
// age; readiness is a quarter per configured OpenAI, Moonshot or Z.ai key and student folder.
El dashboard_route(const state::AppState& s) {
    const int64_t now = common::unix_seconds_of(s.wall_now);
    std::vector<sessions::ArtifactCard> cards;
    // Takes the first three rows as they come, without sorting, so the list has to arrive newest
    // first for these to be the newest sessions.
    for (const auto& row : s.panels.recent_sessions) {
        if (cards.size() == 3) break;
        cards.push_back({row.title,
                         "Council · " + std::to_string(row.message_count) + " msgs · " +
                             common::format_relative_time(row.created_at, now),
                         icons::kPeople, true});
    }
    const auto& c = s.credentials;
    // An OpenAI and a Z.ai key without the others give 2, thus a readiness of 0.5; all four items
    // give 1. A key of another provider adds nothing here.
    const int ready = (c.openai_key ? 1 : 0) + (c.moonshot_key ? 1 : 0) + (c.zai_key ? 1 : 0) +
                      (c.student_artifact_dir ? 1 : 0);
    return sessions::dashboard_view(s.dashboard, s.dark_theme, std::move(cards),
                                    0.25f * static_cast<float>(ready), now)
        .map([](sessions::DashboardMessage d) -> state::Message {
            return msg::Dashboard{std::move(d)};
        });
}

// The History and Templates views' messages, each mapped one to one to a shell message; a
// variant without its overload here does not compile.
state::Message to_message(history::history_msg::OpenSession m) {
    return msg::OpenSession{std::move(m.session_id)};
}
state::Message to_message(templates::templates_msg::QuickCouncil) {
    return msg::NewCouncilSession{CouncilMode::Council};
}
state::Message to_message(templates::templates_msg::SurveyReport) {
    return msg::Navigate{Screen::Scriptorium};
}

// The overloads have to stand above this template. The call depends on the message type, so
// besides argument-dependent lookup, which searches the message's own namespace and not this one,
// only declarations visible here are considered.
template <class ScreenMessage>
state::Message screen_message_to_message(ScreenMessage m) {
    return std::visit([](auto&& x) { return to_message(std::forward<decltype(x)>(x)); },
                      std::move(m.v));
}

// The Settings screen's slice of the state: the database file is the facts job's, else the
// pool's.
El settings_route(const state::AppState& s) {
    // Until the facts are there an empty set stands in for them, and facts_loaded tells the view
    // whether a missing path is really missing or just not known yet.
    const settings::SystemFacts facts = s.settings.facts.value_or(settings::SystemFacts{});
    std::optional<std::string> db_path = facts.db_path;
    if (!db_path && s.pool) db_path = s.pool->path().string();
    return settings::config_view({.dark_theme = s.dark_theme,
                                  .sidebar_width = s.sidebar_width,
                                  .cascade_enabled = s.settings.cascade_enabled,
                                  .economy_output = s.settings.economy_output,
                                  .pixelpack = s.settings.pixelpack,
                                  .credentials = s.credentials,
                                  .keys = s.keys_read,
                                  .db_path = std::move(db_path),
                                  .facts_loaded = s.settings.facts.has_value(),
                                  .engine_path = facts.engine_path,
                                  .engine_candidate = facts.engine_candidate,
                                  .diagnostics_status = s.diagnostics_status})
        .map([](settings::SettingsMessage m) -> state::Message {
            return msg::Settings{std::move(m)};
        });
}

// A chain of tests with the Image Lab as its unconditional end: a Screen value added without a
// branch of its own would show the Image Lab. Where a view has messages of its own, the map on it
// wraps them into state::Message, so that all branches return the same El.
El routed_view(const state::AppState& s) {
    if (s.screen == Screen::Council) return council_route(s);
    if (s.screen == Screen::ZuvezaMap) {
        return memory::view_memory_panel(s.zuveza_panel, s.dark_theme, animation_clock(s))
            .map([](memory::ZuvezaPanelMessage z) -> state::Message {
                return msg::ZuvezaPanel{std::move(z)};
            })
            .width(Fill);
    }
    if (s.screen == Screen::Brains || s.screen == Screen::Profiles) {
        return panels::view::brains_panel_view(
                   {palette_of(s), s.panels, s.credentials, s.keys_read})
            .map(
                [](panels::PanelsMessage m) -> state::Message { return msg::Module{std::move(m)}; })
            .width(Fill);
    }
    if (s.screen == Screen::CostRollup)
        return costs::cost_rollup_view(palette_of(s), s.costs.rollup);
    if (s.screen == Screen::Scriptorium) return kit::column(scriptorium_screen(s)).width(Fill);
    if (s.screen == Screen::Command) {
        // Activity is a running panel or any single running layer. The Live branch below uses the
        // same expression, so a change to one belongs in the other, or the two screens would
        // disagree on whether research runs.
        return home::cathedral_command_view(
                   s.command_panel, s.panels.local_model, s.dark_theme, s.chat.generating,
                   s.scriptorium_panel.running() || s.scriptorium_panel.any_layer_running(),
                   animation_clock(s), common::unix_seconds_of(s.wall_now))
            .map([](home::CathedralCommandMessage c) -> state::Message {
                return state::msg::CathedralCommand{std::move(c)};
            });
    }
    if (s.screen == Screen::Sessions) return dashboard_route(s);
    if (s.screen == Screen::Live) {
        return live::live_screen_view(
            palette_of(s), s.chat.generating,
            s.scriptorium_panel.running() || s.scriptorium_panel.any_layer_running(),
            animation_clock(s));
    }
    if (s.screen == Screen::History) {
        return history::history_view(palette_of(s), s.panels.recent_sessions,
                                     common::unix_seconds_of(s.wall_now), s.history_notice)
            .map(screen_message_to_message<history::HistoryMessage>);
    }
    if (s.screen == Screen::Templates) {
        return templates::templates_view(palette_of(s))
            .map(screen_message_to_message<templates::TemplatesMessage>);
    }
    if (s.screen == Screen::Settings) return settings_route(s);
    // Screen::ImageLab, the last route.
    return panels::view::image_lab_view(palette_of(s), s.panels)
        .map([](panels::PanelsMessage m) -> state::Message { return msg::Module{std::move(m)}; })
        .width(Fill);
}

El footer(const state::AppState& s) {
    const auto& pal = palette_of(s);
    // In the choice of the text the mixed case is tested first, since either single test would
    // also match it. The same two functions decide on the store card.
    const bool local = local_configured(s), cloud = cloud_configured(s);
    // Nothing found is nothing configured only once the keys are read.
    common::Tr mode = local && cloud ? common::Tr{"LOCAL + NUVEM", "LOCAL + CLOUD", "本地 + 云"}
                      : local        ? common::Tr{"100% LOCAL", "100% LOCAL", "100% 本地"}
                      : cloud        ? common::Tr{"NUVEM", "CLOUD", "云"}
                      : !s.keys_read.read()
                          ? common::unknown_key_badge(s.keys_read)
                          : common::Tr{"NADA CONFIGURADO", "NOT CONFIGURED", "未配置"};
    std::vector<kit::Widget> parts;
    parts.push_back(kit::horizontal_space());
    parts.push_back(label(
        std::string(common::tr({"MODO", "MODE", "模式"})) + ": " + std::string(common::tr(mode)),
        11, mono(), pal.text_soft));
    // The gap is pushed together with the text, so with nothing saved the mode label sits at the
    // right edge without a trailing 20.
    if (s.zuveza_panel.tokens_saved > 0) {
        parts.push_back(kit::space().width(Fixed(20)));
        parts.push_back(label(
            std::string(common::tr({"ECONOMIA DA MEMÓRIA:", "MEMORY SAVINGS:", "记忆节省："})) +
                " " + format_grouped_int(s.zuveza_panel.tokens_saved) + " tok",
            11, mono(), pal.accent));
    }
    return kit::container(kit::row(std::move(parts)).align_items(kit::Align::Center).width(Fill))
        .padding({10, 28})
        .width(Fill)
        .style(theme::bar_strip);
}

}  // namespace

// Starts from the chat's own share and adds the shell's facts. council_mode is what tells the chat
// and the code mode apart, since council_route shows the same view for both.
chat::ChatScreenInput chat_screen_input(const state::AppState& s) {
    chat::ChatScreenInput in = chat::screen_input(s.chat);
    in.dark_theme = s.dark_theme;
    in.animation_origin = s.animation_origin;
    in.last_tick_at = s.last_tick_at;
    in.council_mode = s.council_mode;
    in.cascade_enabled = s.settings.cascade_enabled;
    return in;
}

bool cloud_configured(const state::AppState& s) {
    return ai::any_cloud_brain_configured(s.credentials);
}

// Both tests must fail: one configured cloud brain, a student folder or a local model path is
// enough to take the card away at the next build.
bool shows_model_store(const state::AppState& s) {
    return s.screen == Screen::Council && s.council_mode == CouncilMode::Geral &&
           !cloud_configured(s) && !local_configured(s);
}

// Looks only at whether a path is set, not at whether anything exists there.
bool local_configured(const state::AppState& s) {
    return s.credentials.student_artifact_dir.has_value() ||
           s.panels.local_model.model_path.has_value();
}

// The labels are fixed text in every language except the Image Lab's, which is translated. The
// Council route reads "CHAT" in whichever mode it is.
std::string_view route_label(Screen screen) {
    switch (screen) {
        case Screen::Command:
            return "COMMAND";
        case Screen::Sessions:
            return "NEURAL HUB";
        case Screen::Brains:
            return "BRAINS";
        case Screen::Council:
            return "CHAT";
        case Screen::Scriptorium:
            return "SCRIPTORIUM";
        case Screen::History:
            return "HISTORY";
        case Screen::Templates:
            return "TEMPLATES";
        case Screen::Live:
            return "LIVE";
        case Screen::Profiles:
            return "PROFILES";
        case Screen::CostRollup:
            return "COST ROLLUP";
        case Screen::ZuvezaMap:
            return "ZUVEZA MAP";
        case Screen::Settings:
            return "CONFIG";
        case Screen::ImageLab:
            return common::tr({"LABORATÓRIO DE IMAGEM", "IMAGE LAB", "图像实验室"});
    }
    return "";
}

El main_layout_view(const state::AppState& s) {
    const float t = animation_clock(s);
    // The share of the 0.32 s entry slide that has passed: 0 when the screen changes, 0.5 after
    // 0.16 s, and growing past 1 later on.
    const float p = seconds_between(s.screen_changed_at, s.last_tick_at) / 0.32f;
    // A sine at half a cycle per second, moved from the range -1 to 1 into 0 to 1: 0.5 at t = 0, 1
    // at t = 0.5 and 0 at t = 1.5, so the pulse repeats every 2 s.
    const float q = 0.5f + 0.5f * std::sin(2.0f * kPi * 0.5f * t);
    // Cubic ease-out: p = 0 gives 1, p = 0.5 gives 0.125, and the clamp holds it at 0 from p = 1
    // on, where the cube would otherwise turn negative.
    const float ease = std::pow(1.0f - std::min(p, 1.0f), 3.0f);
    // The pane starts at 30 and settles at 8; halfway through the time it is already at 8 + 22 *
    // 0.125 = 10.75.
    const float top = std::max(8.0f, 8.0f + 22.0f * ease);

    std::vector<El> bands;
    bands.push_back(top_bar(s, q));
    if (auto banner = recovery_banner(s)) bands.push_back(std::move(*banner));
    if (auto notice = settings_notice_band(s)) bands.push_back(std::move(*notice));
    // Every route scrolls in the pane. The chat and the council take the pane's height (their
    // transcripts scroll inside) and scroll as a whole only where the window is too low for
    // them. Each screen (each council mode) gets an area of its own, so it opens at its top.
    std::string scroll_id = "route-" + std::to_string(static_cast<int>(s.screen));
    if (s.screen == Screen::Council)
        scroll_id += "-" + std::to_string(static_cast<int>(s.council_mode));
    // The Brains screen keeps its open form's wait and failure lines in view.
    const bool brains = s.screen == Screen::Brains || s.screen == Screen::Profiles;
    // The id gets a copy of scroll_id, since the focus target further down may be the same string
    // and has to match it exactly.
    El routed = kit::scrollable(routed_view(s))
                    .reveal(brains ? panels::view::brain_form_reveal(s.panels) : std::string())
                    .name(std::string(common::screen_display_name(s.screen)))
                    .style(theme::thin_scrollbar)
                    .width(Fill)
                    .height(Fill)
                    .id(scroll_id);
    // The moving top padding belongs to the container around the scroll area, so the slide shifts
    // the whole pane and leaves the scroll position inside alone. Its Fill height takes what the
    // other bands leave, which keeps the footer at the bottom.
    bands.push_back(
        kit::container(std::move(routed)).padding({top, 28, 8, 28}).width(Fill).height(Fill));
    bands.push_back(footer(s));
    // A changed route or mode hands the focus to the new view's main control; a screen
    // without one takes it in its scroll area, where the keys scroll it.
    std::string main_control = s.screen == Screen::Council ? std::string(council_main_control(s))
                               : s.screen == Screen::Scriptorium ? "scriptorium-console"
                                                                 : scroll_id;
    return kit::column(std::move(bands))
        .width(Fill)
        .height(Fill)
        .focus_to({s.focus_turn, std::move(main_control)});
}

}  // namespace tarnvik::ui::layout
