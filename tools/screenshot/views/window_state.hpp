#pragma once
// The application state every window view starts from: the view's language and theme, the
// guide finished, the stored keys read, the sidebar laid out for the view's width, and the
// clock settled so entrance animations are over; the wall clock is read once, as the views
// are taken.
#include <chrono>

#include "registry.hpp"
#include "ui/common/language.hpp"
#include "ui/state/app_state.hpp"
#include "ui/state/nav_groups.hpp"

namespace tarnvik::tools::screenshot {

inline ui::state::AppState window_state(const Context& c) {
    using namespace ui::state;
    using namespace ui::common;
    set_ui_language(c.lang == Lang::En   ? UiLanguage::En
                    : c.lang == Lang::Zh ? UiLanguage::Zh
                                         : UiLanguage::Pt);
    AppState s;
    s.dark_theme = c.dark;
    s.onboarding.active = false;
    s.keys_read.state = KeysRead::State::Read;
    s.command_panel.keys = s.keys_read;  // Home's share, as the credentials' offer leaves it
    s.window_width = static_cast<float>(c.width);
    s.window_height = static_cast<float>(c.height);
    rebuild_sidebar_split(s);
    const auto now = now_instant();
    s.animation_origin = now - std::chrono::milliseconds(1300);
    s.last_tick_at = now;
    s.screen_changed_at = now - std::chrono::seconds(1);
    s.wall_now = wall_clock_now();
    return s;
}

}  // namespace tarnvik::tools::screenshot
