#pragma once
// The credentials read again after brain or key changes, and the research worker rebuilt
// with them.
#include <cstdint>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// The job that reads the credentials again (keyring and environment) and whether a research
// key is stored; it completes with `CredentialsLoaded`.
AppTask rearm_scriptorium(AppState& s, bool new_worker);
// Applies a `CredentialsLoaded`: credentials, brain lists and seat pickers; with
// `new_worker` and a pool also the job building a new research worker in place of the old
// one. While the Scriptorium panel has a job in flight the rebuild waits (the job, its
// cancel and its terminal item stay with the worker that runs it) until
// finish_deferred_rearm finds the panel idle.
AppTask credentials_loaded(AppState& s, uint64_t seq, common::ProviderCredentials credentials,
                           bool research_key, bool new_worker);
// Applies a `ScriptoriumWorkerRebuilt`: a failure is logged and the old worker kept.
void worker_rebuilt(AppState& s, uint64_t seq,
                    common::TextResult<common::ScriptoriumWorker> result);
AppTask finish_deferred_rearm(AppState& s);

}  // namespace tarnvik::ui::state
