// The update function's dispatch and its arms for navigation, window layout, display
// toggles, switches and the interface language.
#include "ui/app/update.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/nav_groups.hpp"
#include "ui/state/system_facts.hpp"

namespace tarnvik::ui::app {

namespace {

// Every `Message` alternative has its overload of `arms::arm` (update_arms.hpp).
constexpr auto kArms = [](state::AppState& s,
                          auto&& m) -> decltype(arms::arm(s, std::forward<decltype(m)>(m))) {
    return arms::arm(s, std::forward<decltype(m)>(m));
};

}  // namespace

state::AppTask app_update(state::AppState& s, state::Message m) {
    const runtime::GuiSection section("update");
    // The window is rebuilt after every update, so the ages its views show are read at the
    // instant of the last message handled (a tick then sets the instant it carries).
    s.wall_now = state::wall_clock_now();
    return kit::dispatch(s, std::move(m), kArms);
}

namespace arms {

using common::Screen;

AppTask navigate(AppState& s, Screen screen) {
    if (screen == Screen::Sessions) screen = Screen::Command;
    if (screen == Screen::Scriptorium) {
        s.council_mode = common::CouncilMode::Scriptorium;
        screen = Screen::Council;
    }
    if (screen == s.screen) return AppTask::none();
    state::switch_screen(s, screen);
    // A failed reopen is told on the History screen it came from, not on a later visit.
    s.history_notice.reset();
    if (auto group = state::nav_group_item(screen)) s.nav_groups_open[*group] = true;
    auto reload = panels::reload_panel_data(s.panels, screen);
    AppTask out = std::move(reload).map(
        [](panels::PanelsMessage p) -> state::Message { return msg::Module{std::move(p)}; });
    if (screen == Screen::CostRollup) out.and_then(cost_rollup_load(s));
    if (screen == Screen::Settings) out.and_then(state::system_facts_task(s));
    if (screen == Screen::ZuvezaMap) {
        out.and_then(arm(s, msg::ZuvezaPanel{memory::zuveza_msg::LoadGraph{}}));
    }
    return out;
}

AppTask arm(AppState& s, msg::Navigate m) {
    return navigate(s, m.screen);
}

AppTask arm(AppState& s, msg::ShortcutCommand) {
    state::switch_screen(s, Screen::Command);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ShortcutNewSession) {
    return arm(s, msg::NewCouncilSession{});
}

AppTask arm(AppState& s, msg::ToggleSidebar) {
    s.sidebar_hidden = !s.sidebar_hidden;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ToggleNavGroup m) {
    if (m.index < s.nav_groups_open.size())
        s.nav_groups_open[m.index] = !s.nav_groups_open[m.index];
    return AppTask::none();
}

AppTask arm(AppState& s, msg::PaneResized m) {
    s.sidebar_width = std::min(420.0f, std::max(190.0f, m.event.ratio * s.window_width));
    s.panes.resize(m.event.split, s.sidebar_width / std::max(s.window_width, 1.0f));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::WindowResized m) {
    s.window_width = std::max(m.width, 1.0f);
    if (m.height > 0) s.window_height = m.height;
    state::rebuild_sidebar_split(s);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ResetSidebarWidth) {
    s.sidebar_width = state::kDefaultSidebarWidth;
    s.sidebar_hidden = false;
    state::rebuild_sidebar_split(s);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::WindowFocusChanged m) {
    s.window_focused = m.focused;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ToggleTheme) {
    s.dark_theme = !s.dark_theme;
    s.ambient_cache.clear();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilModeChanged m) {
    s.council_mode = m.mode;
    return AppTask::none();
}

// A carried font that does not load leaves its text to the toolkit's fallback face: the
// window still works, and the log says which load failed and why.
AppTask arm(AppState&, msg::FontLoaded m) {
    if (!m.result)
        log::warn(state::kAppTarget, "Falha ao carregar fonte embutida",
                  {log::display("error", m.result.error())});
    return AppTask::none();
}

AppTask arm(AppState& s, msg::UiTick m) {
    s.last_tick_at = m.at;
    s.wall_now = m.wall;
    if (auto w = chat::save_council_draft(s.chat, s.pool.has_value(), m.at))
        return state::write_setting(s, std::move(*w));
    return AppTask::none();
}

// The switches and the language show what is stored when their write fails.
std::string_view flag_text(bool on) {
    return on ? "true" : "false";
}

void set_pixelpack(AppState& s, bool on) {
    s.pixelpack_flag = on;
    envstore::set("TARNVIK_PIXELPACK", std::string(flag_text(on)));
}

AppTask arm(AppState& s, msg::CascadeToggled m) {
    const bool was = std::exchange(s.cascade_enabled, m.on);
    return state::write_control_setting(s, "cascade_enabled", std::string(flag_text(m.on)),
                                        std::string(flag_text(was)));
}

AppTask arm(AppState& s, msg::EconomyToggled m) {
    const bool was = std::exchange(s.economy_output, m.on);
    return state::write_control_setting(s, "economy_output", std::string(flag_text(m.on)),
                                        std::string(flag_text(was)));
}

AppTask arm(AppState& s, msg::PixelPackToggled m) {
    const bool was = s.pixelpack_flag;
    set_pixelpack(s, m.on);
    return state::write_control_setting(s, "pixelpack_enabled", std::string(flag_text(m.on)),
                                        std::string(flag_text(was)));
}

AppTask arm(AppState& s, msg::LangSelected m) {
    const std::string was(common::ui_lang_code(common::current_ui_language()));
    common::set_ui_language(m.language);
    return state::write_control_setting(s, "ui_lang", std::string(common::ui_lang_code(m.language)),
                                        was);
}

// The control of `key` shows `stored` again.
void show_stored(AppState& s, std::string_view key, const std::string& stored) {
    const bool on = stored == flag_text(true);
    if (key == "cascade_enabled") {
        s.cascade_enabled = on;
    } else if (key == "economy_output") {
        s.economy_output = on;
    } else if (key == "pixelpack_enabled") {
        set_pixelpack(s, on);
    } else if (key == "ui_lang") {
        common::set_ui_language(common::resolve_ui_language(stored));
    }
}

AppTask arm(AppState& s, msg::SettingWritten m) {
    // The control first, so the band speaks the language it shows.
    if (auto stored = state::control_write_ended(s, m)) show_stored(s, m.key, *stored);
    state::setting_written(s, m);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::SystemFactsLoaded m) {
    s.system_facts = settings::SystemFacts{std::move(m.db_path), std::move(m.engine_path),
                                           std::move(m.engine_candidate)};
    return AppTask::none();
}

AppTask arm(AppState& s, msg::EscapePressed) {
    chat::dismiss_overlays(s.chat);
    quick_start::dismiss_error(s.quick_start);
    memory::reset_zuveza_panel_state(s.zuveza_panel);
    // The brain form closes as its cancel closes it, its typed secret wiped.
    return arm(s, msg::Module{panels::panels_msg::BrainFormCancel{}});
}

AppTask arm(AppState& s, msg::InputChanged m) {
    s.general_input = std::move(m.text);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::SendRequest) {
    if (s.general_input_sent || s.general_input.empty()) return AppTask::none();
    s.general_input_sent = true;
    const std::string text = std::exchange(s.general_input, std::string());
    log::info(state::kAppTarget, "Despachando prompt assíncrono: " + text);
    return AppTask::none();
}

}  // namespace arms
}  // namespace tarnvik::ui::app
