#pragma once
// The Live screen: three background activity streams as cards, "LIVE" with a pulsing dot
// while the activity runs, "IDLE" otherwise. A pure view; it emits nothing.
#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

// `t` is the animation clock (seconds from start to the last tick).
El live_screen_view(const theme::ThemePalette& pal, bool generating,
                    const components::scriptoriumpanel::ScriptoriumPanelState& research, float t);

// The pulse of card `i` at clock `t`: a 2 s period, each card a quarter period later.
float live_pulse(float t, size_t i);

}  // namespace tarnvik::ui::layout
