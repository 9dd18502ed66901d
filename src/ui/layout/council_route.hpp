#pragma once
// The shell's share of the Council route: the mode cards that switch it between chat, code,
// council and research (they read and set the route's mode, a shell fact), and the council
// screen's input taken from the whole state.
#include <string>
#include <string_view>

#include "ui/layout/look.hpp"
#include "ui/screens/council/view.hpp"

namespace tarnvik::ui::layout {

// One mode of the Council route: icon and title on a small card that selects the mode, the
// description in its tooltip below it.
El mode_card(const state::AppState& s, std::string title, std::string_view icon_svg,
             common::CouncilMode mode, std::string description);

// The control of the Council route that takes the focus when the route or its mode comes
// up: the chat's composer (its transcript right after a stored conversation opens), the
// council's brief, the research console.
std::string_view council_main_control(const state::AppState& s);

// What the council screen reads of the state: its own share, the palette, how far the keys
// are read and the animation clock.
council::CouncilViewInput council_view_input(const state::AppState& s);

}  // namespace tarnvik::ui::layout
