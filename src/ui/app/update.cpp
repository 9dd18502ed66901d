// The update function's dispatch and its arms for navigation, window layout, display
// toggles, switches and the interface language.
#include "ui/app/update.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/nav_groups.hpp"
#include "ui/state/rearm.hpp"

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
    const auto shown = state::shown_view(s);
    const uint64_t turn = s.focus_turn;
    state::AppTask task = kit::dispatch(s, std::move(m), kArms);
    // Whatever arm changed the route or the mode, the new view's main control takes the
    // focus, unless the arm handed it over itself.
    if (state::shown_view(s) != shown && s.focus_turn == turn) state::hand_focus_to_view(s);
    return task;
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
    // The cards' screens ask the keyring again once it did not answer: the operator may have
    // unlocked it since, and every screen takes what it then gives.
    if ((screen == Screen::Brains || screen == Screen::Profiles) && s.keys_read.unanswered())
        out.and_then(state::read_keys(s, true));
    if (screen == Screen::CostRollup) out.and_then(cost_rollup_load(s));
    if (screen == Screen::Settings) out.and_then(settings_facts_load(s));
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

state::Message wrap_settings(settings::SettingsMessage m) {
    return msg::Settings{std::move(m)};
}

AppTask settings_facts_load(const AppState& s) {
    std::optional<std::filesystem::path> db_path;
    if (s.pool) db_path = s.pool->path();
    return settings::system_facts_task(std::move(db_path), s.diffusion_engine_bin)
        .map(wrap_settings);
}

AppTask arm(AppState& s, msg::Settings m) {
    const settings::SettingsContext ctx{
        s.pool.has_value(), [writer = s.settings_writer] { return writer->next_ticket(); }};
    return plug(s, settings::settings_update(s.settings, std::move(m.inner), ctx), wrap_settings);
}

AppTask arm(AppState& s, msg::SettingWritten m) {
    // A control whose last write failed shows the stored value again.
    settings::control_write_ended(s.settings, m.key, m.ticket, m.result.has_value(), m.value);
    state::setting_written(s, m);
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
