#pragma once
// `app_update`: the one function that changes `AppState`. It runs on the GUI thread with
// one `Message`, changes the state in place and returns the task whose completions come
// back as further messages. It never fails and never waits on the network; the database
// work it does itself is the short single-row writes of settings.
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

state::AppTask app_update(state::AppState& s, state::Message m);

}  // namespace tarnvik::ui::app
