/*
 * Decides whether the band of a failed settings write is due and builds it in the danger style.
 * The builder asks the same test that callers can use, so the two cannot disagree.
 */
#include "ui/layout/settings_notice.hpp"

#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {

using theme::label;
using theme::prose;

bool shows_settings_notice(const state::AppState& s) {
    if (!s.settings_notice) return false;
    // Only the guide writes while it is up, and it hides every screen.
    if (s.onboarding.active) return true;
    return s.screen == common::Screen::Settings || s.screen == s.settings_notice_screen;
}

std::optional<El> settings_notice_band(const state::AppState& s) {
    if (!shows_settings_notice(s)) return std::nullopt;
    const auto& pal = palette_of(s);
    // The notice is known to be set here, because the test above fails without one.
    El box =
        kit::container(label(s.settings_notice->str(), 12, prose(), pal.danger).width(kit::Fill))
            .padding({10, 16})
            .width(kit::Fill)
            .style(theme::danger_box);
    return kit::container(std::move(box)).padding({8, 28, 0, 28}).width(kit::Fill);
}

}  // namespace tarnvik::ui::layout
