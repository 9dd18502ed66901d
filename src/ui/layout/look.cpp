/*
 * Derives the theme's palette and the animation time from the state; the palette is returned by
 * reference, not copied.
 */
#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

const theme::ThemePalette& palette_of(const state::AppState& s) {
    return s.dark_theme ? theme::kDarkPalette : theme::kLightPalette;
}

float animation_clock(const state::AppState& s) {
    return theme::seconds_between(s.animation_origin, s.last_tick_at);
}

}  // namespace tarnvik::ui::layout
