#pragma once
// The shell's view pieces over the whole state: the element type of the frame, the palette
// of the current theme and the animation clock; the shared leaves are in theme/look.hpp.
#include "ui/kit/element.hpp"
#include "ui/state/app_state.hpp"
#include "ui/theme/look.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::layout {

using El = kit::Element<state::Message>;

const theme::ThemePalette& palette_of(const state::AppState& s);

// The animation clock: seconds from the application start to the last tick.
float animation_clock(const state::AppState& s);

}  // namespace tarnvik::ui::layout
