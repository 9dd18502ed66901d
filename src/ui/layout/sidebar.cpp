/*
 * Draws the navigation sidebar from the application state, rebuilt as a whole on each call. The
 * fixed table of groups supplies labels, icons, tooltips and target screens; the state supplies
 * the current screen, the open groups and the theme. Presses only carry messages such as Navigate
 * or ToggleNavGroup, and nothing here changes the state. A group's position in the table is its
 * identity throughout: it indexes the open flags, goes into the toggle message, forms the header's
 * id and is compared with the result of the state's group lookup, so all of these must keep the
 * same order.
 */
#include "ui/layout/sidebar.hpp"

#include <cmath>

#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/state/nav_groups.hpp"
#include "ui/theme/icons.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {
namespace {

using common::Screen;
using kit::Fill;
using kit::Fixed;
using kit::FontWeight;
namespace msg = state::msg;
namespace icons = theme::icons;
using theme::fonts_mono_latin;
using theme::icon;
using theme::label;
using theme::mono;
using theme::prose;
using theme::pulse_dot;
using theme::sans;

constexpr float kPi = 3.14159265358979f;

// Ids of the navigation's rows, so the list can keep the current one in view.
std::string item_id(Screen screen) {
    // The id rests on the enum's numeric value, so it is unique per screen and does not change
    // with the language.
    return "nav-item-" + std::to_string(static_cast<int>(screen));
}
std::string group_id(size_t index) {
    return "nav-group-" + std::to_string(index);
}

// A group header's accessible name: its label, told apart from an item that reads the same
// ("首页" lists "首页"; a screen reader says "INÍCIO" and "Início" alike).
std::string group_name(const NavGroup& g) {
    std::string name(common::tr(g.label));
    // Both sides are folded because group labels are written in capitals: "INÍCIO" becomes
    // "início", equals a folded "Início", and the result is "INÍCIO (grupo)". The first match is
    // enough, and a group without one keeps its plain label.
    const std::string folded = text::unicode_lower(name);
    for (const auto& item : g.items) {
        if (text::unicode_lower(common::screen_display_name(item.screen)) == folded) {
            return name + std::string(common::tr({" (grupo)", " (group)", "（分组）"}));
        }
    }
    return name;
}

// A row for one screen, with a pulsing dot at its right end only while that screen is current.
// `pulse` is computed once per drawing by the sidebar and handed down.
El nav_item_button(const state::AppState& s, const NavItem& item, float pulse) {
    const auto& pal = palette_of(s);
    const bool current = s.screen == item.screen;
    const kit::Color c = current ? pal.accent : pal.text_muted;
    std::vector<kit::Widget> parts;
    parts.push_back(icon(item.icon, 15, c));
    // A narrow sidebar cuts labels at a character with "…", never inside a word's lines.
    parts.push_back(label(std::string(common::screen_display_name(item.screen)), 13,
                          mono(current ? FontWeight::Medium : FontWeight::Regular), c)
                        .elide(true));
    if (current) {
        parts.push_back(kit::horizontal_space());
        parts.push_back(pulse_dot(6, pulse));
    }
    El button =
        kit::button(
            kit::row(std::move(parts)).spacing(12).align_items(kit::Align::Center).width(Fill))
            .padding({9, 12})
            .width(Fill)
            .style(theme::nav_item_button(current))
            .name(std::string(common::screen_display_name(item.screen)))
            .on_press(state::Message{msg::Navigate{item.screen}});
    // The id sits on the outer tooltip element. It is the one the list is told to reveal for the
    // current screen, so it must come from item_id in both places.
    return kit::tooltip(std::move(button), std::string(common::tr(item.tooltip)),
                        kit::TooltipPosition::Right)
        .gap(8)
        .font(mono())
        .padding(8)
        .style(theme::raised_card)
        .id(item_id(item.screen));
}

// A group's header button with its item rows beneath. The header takes the accent colour when the
// group holds the current screen, open or closed, so the operator can find it either way. `index`
// must be the group's position in the table, because it picks the open flag and travels in the
// toggle message.
El nav_group_block(const state::AppState& s, size_t index, const NavGroup& g, float pulse) {
    const auto& pal = palette_of(s);
    // Empty when no group lists the current screen; then no header is highlighted.
    const auto group_of_current = state::nav_group_item(s.screen);
    const bool lists_current = group_of_current && *group_of_current == index;
    const bool open = s.nav_groups_open[index];
    std::vector<kit::Widget> header;
    header.push_back(icon(g.icon, 15, lists_current ? pal.accent : pal.text_muted));
    header.push_back(label(std::string(common::tr(g.label)), 13, mono(FontWeight::Medium),
                           lists_current ? pal.accent : pal.text)
                         .elide(true));
    header.push_back(kit::horizontal_space());
    // Only a closed group carries the dot on its header. Once it is open, the item's own row shows
    // the dot, so it does not appear twice.
    if (!open && lists_current) header.push_back(pulse_dot(6, pulse));
    header.push_back(icon(open ? icons::kChevronDown : icons::kChevronRight, 12,
                          lists_current ? pal.accent : pal.text_muted));
    El header_button =
        kit::button(
            kit::row(std::move(header)).spacing(12).align_items(kit::Align::Center).width(Fill))
            .padding({10, 12})
            .width(Fill)
            .style(theme::nav_item_button(false))
            .name(group_name(g))
            .on_press(state::Message{msg::ToggleNavGroup{index}})
            .id(group_id(index));
    // A closed group builds no rows, so its items have no ids to reveal; the column is still
    // added, empty.
    std::vector<El> items;
    if (open) {
        for (const auto& item : g.items) items.push_back(nav_item_button(s, item, pulse));
    }
    El block = kit::column(std::move(items)).spacing(2).padding({2, 0, 6, 14}).width(Fill);
    return kit::column(std::move(header_button), std::move(block)).width(Fill);
}

}  // namespace

// Built once, on the first call, and shared by reference for the rest of the run. The texts stay
// in all three languages and are resolved while drawing, so a language change needs no rebuild.
// Moving or inserting a group shifts the indexes used by the open flags, the toggle messages and
// the state's group lookup, and a further group also needs the array size changed here and in the
// declaration.
const std::array<NavGroup, 5>& nav_groups() {
    static const std::array<NavGroup, 5> kGroups = {
        NavGroup{{"INÍCIO", "HOME", "首页"},
                 icons::kChip,
                 {{Screen::Command,
                   icons::kPulse,
                   {"Painel de estado: o modo de operação e a atividade recente",
                    "Status panel: the operating mode and recent activity",
                    "状态面板：运行模式与最近活动"}}}},
        NavGroup{{"INTELIGÊNCIA", "INTELLIGENCE", "智能"},
                 icons::kBrain,
                 {{Screen::Council,
                   icons::kPeople,
                   {"Converse com suas IAs — o roteador escolhe a melhor para cada pergunta",
                    "Chat with your AIs — the router picks the best one per question",
                    "与您的 AI 聊天 — 路由器为每个问题选择最佳模型"}},
                  {Screen::Brains,
                   icons::kHub,
                   {"Conecte IAs de nuvem (suas chaves) e baixe modelos locais",
                    "Connect cloud AIs (your keys) and download local models",
                    "连接云端 AI（您的密钥）并下载本地模型"}}}},
        NavGroup{{"CRIAR", "CREATE", "创建"},
                 icons::kPalette,
                 {{Screen::Templates,
                   icons::kGrid,
                   {"Prompts prontos e reutilizáveis", "Ready-made, reusable prompts",
                    "现成可复用的提示词"}},
                  {Screen::ImageLab,
                   icons::kPalette,
                   {"Gere e repinte imagens com a engine local",
                    "Generate and repaint images with the local engine",
                    "使用本地引擎生成和重绘图像"}}}},
        NavGroup{
            {"MEMÓRIA", "MEMORY", "记忆"},
            icons::kDatabase,
            {{Screen::ZuvezaMap,
              icons::kInfinity,
              {"A memória do app: busca, galáxia 3D e economia por mensagem",
               "The app's memory: search, 3D galaxy and per-message savings",
               "应用记忆：搜索、3D 星系和每条消息的节省"}},
             {Screen::History,
              icons::kHistory,
              {"Suas conversas anteriores, reabríveis com um clique",
               "Your past conversations, reopenable with a click", "您之前的对话，一键重新打开"}}}},
        NavGroup{{"SISTEMA", "SYSTEM", "系统"},
                 icons::kShield,
                 {{Screen::CostRollup,
                   icons::kCurrency,
                   {"Uso de tokens e custo estimado por modelo",
                    "Token usage and estimated cost by model", "按模型统计令牌用量和估算成本"}},
                  {Screen::Settings,
                   icons::kGear,
                   {"Idioma, tema, economia e privacidade", "Language, theme, savings and privacy",
                    "语言、主题、节省与隐私"}}}},
    };
    return kGroups;
}

El sidebar_view(const state::AppState& s) {
    const auto& pal = palette_of(s);
    const float t = animation_clock(s);
    // Maps the sine from -1..1 to 0..1, with a full cycle every 2.6 units of the clock: 0.5 at t =
    // 0, 1 at 0.65, 0.5 again at 1.3 and 0 at 1.95.
    const float pulse = 0.5f + 0.5f * std::sin(2.0f * kPi * t / 2.6f);

    // 1. The brand block.
    kit::Widget tile = kit::container(icon(icons::kMonogram, 18, pal.on_accent))
                           .width(Fixed(36))
                           .height(Fixed(36))
                           .align_x(kit::Align::Center)
                           .align_y(kit::Align::Center)
                           .style(theme::accent_gradient_tile);
    kit::Widget brand_text =
        kit::column(label("TARNVIK_OS", 13, mono(FontWeight::Medium), pal.accent).elide(true),
                    label("v1.0.8 stable", 11, prose(), pal.text_muted).elide(true))
            .spacing(2);
    El collapse = kit::button(icon(icons::kCollapse, 15, pal.text_muted))
                      .padding(6)
                      .style(theme::ghost_button)
                      .name(std::string(common::tr(
                          {"Recolher a barra lateral", "Collapse the sidebar", "收起侧边栏"})))
                      .on_press(state::Message{msg::ToggleSidebar{}});
    El brand = kit::row(std::move(tile), std::move(brand_text), kit::horizontal_space(),
                        std::move(collapse))
                   .spacing(10)
                   .align_items(kit::Align::Center)
                   .width(Fill);

    // 3. The navigation list, kept scrolled to the current screen's row (its group's header
    // while the group is closed).
    std::vector<El> groups;
    const auto& table = nav_groups();
    for (size_t i = 0; i < table.size(); ++i)
        groups.push_back(nav_group_block(s, i, table[i], pulse));
    // The target has to be a row that exists in this drawing: items have ids only while their
    // group is open, headers have them at any time. If the lookup gives group 1 and that group is
    // closed, the target is "nav-group-1"; if it is open, the target is the current screen's item
    // id. A screen in no group leaves the string empty.
    std::string current;
    if (const auto g = state::nav_group_item(s.screen))
        current = s.nav_groups_open[*g] ? item_id(s.screen) : group_id(*g);
    // The list takes the height the other parts leave over, so with many groups open it scrolls
    // while the brand, the controls and the operator card keep their places.
    El nav =
        kit::scrollable(kit::column(std::move(groups)).spacing(4).padding({0, 8, 0, 0}).width(Fill))
            .name(std::string(common::tr({"Navegação", "Navigation", "导航"})))
            .reveal(std::move(current))
            .bar_width(10)
            .style(theme::thin_scrollbar)
            .width(Fill)
            .height(Fill);

    // 5. The theme switch and the Settings button.
    const bool dark = s.dark_theme;
    // Icon and text stand for the theme a press leads to, not the one in use: the dark theme shows
    // the sun and "SWITCH TO LIGHT".
    El theme_switch =
        kit::button(
            kit::row(
                icon(dark ? icons::kSun : icons::kMoon, 14, pal.text_muted),
                label(std::string(
                          dark ? common::tr({"MUDAR PRA CLARO", "SWITCH TO LIGHT", "切换到浅色"})
                               : common::tr({"MUDAR PRA ESCURO", "SWITCH TO DARK", "切换到深色"})),
                      12, fonts_mono_latin(), pal.text)
                    .elide(true))
                .spacing(10)
                .align_items(kit::Align::Center))
            .padding({10, 14})
            .width(Fill)
            .style(theme::surface_button)
            .on_press(state::Message{msg::ToggleTheme{}});
    // Sends the same message as the Settings row in the list, so that screen stays one press away
    // while its group is closed.
    El settings = kit::button(icon(icons::kGear, 15,
                                   s.screen == Screen::Settings ? pal.accent : pal.text_muted))
                      .padding({10, 12})
                      .style(theme::surface_button)
                      .name(std::string(common::screen_display_name(Screen::Settings)))
                      .on_press(state::Message{msg::Navigate{Screen::Settings}});
    El controls = kit::row(std::move(theme_switch), std::move(settings)).spacing(8).width(Fill);

    // 7. The operator card.
    kit::Widget avatar = kit::container(label("I", 13, sans(FontWeight::Bold), pal.on_accent))
                             .width(Fixed(34))
                             .height(Fixed(34))
                             .align_x(kit::Align::Center)
                             .align_y(kit::Align::Center)
                             .style(theme::accent_gradient_pill);
    kit::Widget who =
        kit::column(label("Ilvo Tasquena", 13, sans(), pal.text).elide(true),
                    label("Architect Active", 11, fonts_mono_latin(), pal.accent).elide(true))
            .spacing(2);
    kit::Widget operator_card =
        kit::row(std::move(avatar), std::move(who)).spacing(10).align_items(kit::Align::Center);

    // This call sets the order on screen, whatever the order of building above. Each part is moved
    // in, so it can be placed only once.
    return kit::container(kit::column(std::move(brand), kit::space().height(Fixed(18)),
                                      std::move(nav), kit::space().height(Fixed(12)),
                                      std::move(controls), kit::space().height(Fixed(14)),
                                      std::move(operator_card))
                              .width(Fill)
                              .height(Fill))
        .padding(18)
        .width(Fill)
        .height(Fill)
        .style(theme::sidebar_surface);
}

}  // namespace tarnvik::ui::layout
