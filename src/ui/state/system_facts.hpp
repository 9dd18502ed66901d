#pragma once
// The Settings screen's facts of the file system, read off the GUI thread.
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// Loads the Settings screen's facts of the file system (settings::load_system_facts, for the
// pool's file and the stored engine) on the blocking pool; completes with SystemFactsLoaded.
AppTask system_facts_task(const AppState& s);

}  // namespace tarnvik::ui::state
