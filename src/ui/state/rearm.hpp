#pragma once
// The re-arm after a change of the credentials: the screens take the new credentials and,
// when asked, the research worker is built again with them. Every change of the credentials
// enters through one of two doors, by what changed: `read_keys` when a stored key changed
// (and at boot), which reads the keyring off the GUI thread; `brain_settings_changed` for
// anything else (a model, a path, the custom brains, a synced list), taken at once with the
// keys already read.
#include <cstdint>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// A stored key changed (and is stored by now), or the window starts: the job returned reads
// the keys again (and whether a research key is stored) and completes with
// `CredentialsLoaded`. `new_worker` builds a new research worker once they land.
AppTask read_keys(AppState& s, bool new_worker);
// A setting of the brains that is no key changed: the settings are taken again from the
// environment, with the keys already read, and the screens follow at once; no keyring call.
// `new_worker` builds a new research worker too.
AppTask brain_settings_changed(AppState& s, bool new_worker);
// Applies a `CredentialsLoaded` unless a later read was asked for since: its keys join the
// settings held now (a change made while the read ran stays), then how far the keys are
// known, then every screen's share; with `new_worker` and a pool also the job building a new
// research worker in place of the old one. While the Scriptorium panel has a job in flight
// the rebuild waits (the job, its cancel and its terminal item stay with the worker that
// runs it) until finish_deferred_rearm finds the panel idle.
AppTask credentials_loaded(AppState& s, msg::CredentialsLoaded m);
// Every screen takes its share of the credentials here, and only here: the chat's brain
// list, the council's seats, Home and the research commission.
void offer_credentials(AppState& s);
// Applies a `ScriptoriumWorkerRebuilt`: a failure is logged and the old worker kept.
void worker_rebuilt(AppState& s, uint64_t seq,
                    common::TextResult<common::ScriptoriumWorker> result);
AppTask finish_deferred_rearm(AppState& s);

}  // namespace tarnvik::ui::state
