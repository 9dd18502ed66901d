#pragma once
// The credentials read again after brain or key changes, handed to the screens, and the
// research worker rebuilt with them.
#include <cstdint>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// The screens follow a change of the credentials. With `read_keys` a stored key changed
// (and is stored by now): the job returned reads the keys again (keyring and environment)
// and whether a research key is stored, and completes with `CredentialsLoaded`. Without it
// the settings are taken again from the environment with the keys already read, at once
// and without a keyring call. `new_worker` builds a new research worker too.
AppTask rearm_scriptorium(AppState& s, bool new_worker, bool read_keys = true);
// Applies a `CredentialsLoaded` unless a later read was asked for since: its keys join the
// settings held now (a change made while the read ran stays), then how far the keys are
// known, then every screen's share; with `new_worker` and a pool also the job
// building a new research worker in place of the old one. While the Scriptorium panel has a
// job in flight the rebuild waits (the job, its cancel and its terminal item stay with the
// worker that runs it) until finish_deferred_rearm finds the panel idle.
AppTask credentials_loaded(AppState& s, msg::CredentialsLoaded m);
// Applies a `ScriptoriumWorkerRebuilt`: a failure is logged and the old worker kept.
void worker_rebuilt(AppState& s, uint64_t seq,
                    common::TextResult<common::ScriptoriumWorker> result);
AppTask finish_deferred_rearm(AppState& s);

}  // namespace tarnvik::ui::state
