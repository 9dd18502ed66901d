#pragma once
// The shell's side of a screen update: the one dispatch over the requests a screen makes of
// the shell (ui/common/screen_update.hpp). Every `ShellRequest` alternative has its arm here,
// so a new kind of request does not compile until the shell carries it out.
#include <vector>

#include "ui/common/screen_update.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

// Carries out `requests` in order: each changes the state in turn, and their tasks' jobs are
// started in that order (and then run side by side, as `Task::and_then` says).
state::AppTask carry_out(state::AppState& s, std::vector<shell::ShellRequest> requests);

// Maps a screen's update into the shell's: its task through `wrap`, then its requests.
template <class M, class Wrap>
state::AppTask plug(state::AppState& s, shell::ScreenUpdate<M> update, Wrap wrap) {
    state::AppTask out = std::move(update.task).map(std::move(wrap));
    out.and_then(carry_out(s, std::move(update.requests)));
    return out;
}

}  // namespace tarnvik::ui::app
