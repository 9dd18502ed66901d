#pragma once
// The council screen of the Council route's CONSELHO mode: the brief and its seats, the
// live seats and agreement of a run, the transcript, the report and the operator's
// decision on it. A pure function of the state.
#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

El council_screen_view(const state::AppState& s);

}  // namespace tarnvik::ui::layout
