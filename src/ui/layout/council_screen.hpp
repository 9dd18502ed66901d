#pragma once
// The council screen of the Council route's CONSELHO mode: the header, the seats'
// composition, the attached evidence, the live seat badges and agreement, the transcript,
// the report with the operator's decision on it, and the brief. A pure function of the state.
#include <optional>
#include <string>
#include <string_view>

#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

El council_screen_view(const state::AppState& s);

// Building blocks of the screen (public for tests).

// A stored seat name in the interface language; any other name unchanged.
std::string localize_seat_name(std::string_view name);

// The phase chip's text: AGUARDANDO, RODADA 2, FALLBACK R2, RESPONDEU, FALLBACK OK, FALHOU.
std::string seat_phase_label(state::SeatPhase phase, uint8_t round, bool fallback);

// One seat's live status card; `t` is the animation clock in seconds.
El seat_status_badge(const theme::ThemePalette& pal, std::string_view role, std::string_view model,
                     std::string_view icon_svg, state::SeatPhase phase, uint8_t round,
                     const std::optional<std::string>& fallback_from,
                     const std::optional<std::string>& error, float t);

// The copy icon button with its "Copiar" tooltip; inert without a message.
El copy_button(std::optional<state::Message> message);

// One mode of the Council route: icon and title on a small card that selects the mode, the
// description in its tooltip below it.
El mode_card(const state::AppState& s, std::string title, std::string_view icon_svg,
             state::CouncilMode mode, std::string description);

}  // namespace tarnvik::ui::layout
