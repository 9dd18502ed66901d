#pragma once
// The research runtime assembled and its worker started, in one synchronous call: at
// start-up on the blocking pool, and again on the interface thread when brains or keys
// change. Every call builds everything anew from the current settings and the keys
// `read_credential` gives (the window's one read of the keyring; it reads none itself).
#include <string>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "scriptorium/settings/settings.hpp"
#include "scriptorium/worker/worker.hpp"

namespace tarnvik::scriptorium::worker {

Result<ScriptoriumWorker, std::string> scriptorium_runtime_build(
    const db::DbPool& pool, const settings::CredentialReader& read_credential);

}  // namespace tarnvik::scriptorium::worker
