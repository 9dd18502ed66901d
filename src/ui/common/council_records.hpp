#pragma once
// The council engine's own progress records under the names the message vocabulary uses.
#include <string_view>

#include "ai/council/events.hpp"

namespace tarnvik::ui::common {

using ai::council::AgreementSummary;
using ai::council::CouncilEvent;
using ai::council::SeatPhase;
namespace council_event = ai::council::council_event;
std::string_view seat_phase_variant_name(SeatPhase p);

}  // namespace tarnvik::ui::common
