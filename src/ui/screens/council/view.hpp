#pragma once
// The council screen of the Council route's CONSELHO mode: the header, the seats'
// composition, the attached evidence, the live seat badges and agreement, the transcript,
// the report with the operator's decision on it, and the brief. A pure function of its
// input; the shell wraps what it sends into `Message`.
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/brains.hpp"
#include "ui/common/council_records.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/council/message.hpp"
#include "ui/screens/council/state.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::council {

using El = kit::Element<council::CouncilMessage>;

// What the screen reads: its own state and the few facts of the shell around it.
struct CouncilViewInput {
    const council::CouncilState& council;
    const theme::ThemePalette& palette;
    // How far the stored keys are read: no brain offered is none configured only once read.
    const common::KeysRead& keys;
    // The animation clock in seconds (the running seats' pulse).
    float time = 0;
};

El council_screen_view(const CouncilViewInput& in);

// Building blocks of the screen (public for tests).

// A stored seat name in the interface language; any other name unchanged.
std::string localize_seat_name(std::string_view name);

// The phase chip's text: AGUARDANDO, RODADA 2, FALLBACK R2, RESPONDEU, FALLBACK OK, FALHOU.
std::string seat_phase_label(common::SeatPhase phase, uint8_t round, bool fallback);

// One seat's live status card; `t` is the animation clock in seconds.
El seat_status_badge(const theme::ThemePalette& pal, std::string_view role, std::string_view model,
                     std::string_view icon_svg, common::SeatPhase phase, uint8_t round,
                     const std::optional<std::string>& fallback_from,
                     const std::optional<std::string>& error, float t);

// The copy icon button with its "Copiar" tooltip; inert without a message.
El copy_button(std::optional<council::CouncilMessage> message);

}  // namespace tarnvik::ui::council
