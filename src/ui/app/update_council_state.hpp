#pragma once
// The council arms that change the council screen's own state and nothing else. They take
// only that state (as the settings panels' handler takes only its own), so they build and
// test without the whole application state; their arms in update_council.cpp forward here.
#include "ui/state/council_state.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::app {

void council_update(state::CouncilState& c, state::msg::CouncilBriefChanged m);
void council_update(state::CouncilState& c, state::msg::CouncilClearResearch m);
void council_update(state::CouncilState& c, state::msg::CouncilObjectionToggle m);
void council_update(state::CouncilState& c, state::msg::CouncilObjectionChanged m);
void council_update(state::CouncilState& c, state::msg::CouncilDiscard m);

// Progress of a run that only the council's lists show; the report and a failure also
// touch the ledger task and the History list (arm of CouncilEvt).
void council_update(state::CouncilState& c, state::council_event::Phase e);
void council_update(state::CouncilState& c, state::council_event::Seat e);
void council_update(state::CouncilState& c, state::council_event::Position e);
void council_update(state::CouncilState& c, state::council_event::Agreement e);

}  // namespace tarnvik::ui::app
