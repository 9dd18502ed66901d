#pragma once
// The Live screen: three background activity streams as cards, "LIVE" with a pulsing dot
// while the activity runs, "IDLE" otherwise. A pure view; it emits nothing.
#include <cstddef>

#include "ui/kit/element.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::live {

// `generating` while an answer streams, `researching` while a research job or one of its
// layers runs; `t` is the animation clock (seconds from start to the last tick).
kit::Widget live_screen_view(const theme::ThemePalette& pal, bool generating, bool researching,
                             float t);

// The pulse of card `i` at clock `t`: a 2 s period, each card a quarter period later.
float live_pulse(float t, size_t i);

}  // namespace tarnvik::ui::live
