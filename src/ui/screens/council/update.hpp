#pragma once
// The council screen's update: the arms that change its own state and nothing else. It takes
// only that state (as the panels' update takes only theirs), so it builds and tests without
// the whole application state. The shell's arm for the wrapping variant takes first what
// needs the application (see message.hpp) and forwards the rest here.
#include "ui/common/council_records.hpp"
#include "ui/screens/council/message.hpp"
#include "ui/screens/council/state.hpp"

namespace tarnvik::ui::council {

// One arm per message; the ones the shell takes do nothing here.
void council_update(state::CouncilState& c, state::CouncilMessage m);

// Whether an event belongs to the run in progress (a cancelled or earlier run's do not).
bool council_event_is_current(const state::CouncilState& c, const state::CouncilEvent& event);

// Progress of a run that only the council's lists show (the Event arm applies them to the
// running run); the report and a failure also touch the ledger task and the History list,
// so the shell's arm takes them.
void council_update(state::CouncilState& c, state::council_event::Phase e);
void council_update(state::CouncilState& c, state::council_event::Seat e);
void council_update(state::CouncilState& c, state::council_event::Position e);
void council_update(state::CouncilState& c, state::council_event::Agreement e);

}  // namespace tarnvik::ui::council
