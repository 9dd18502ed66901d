#pragma once
// The research worker's start at boot.
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/text_result.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"

namespace tarnvik::ui::research {

// Assembles the research runtime on the blocking pool with the keys `read` gives (the window's
// read of the keys, or none while it has not landed: the worker does not wait for the
// keyring) and reports the worker's handle or why it could not be built. `build` defaults to
// scriptorium_runtime_build.
runtime::Task<common::TextResult<common::ScriptoriumWorker>> worker_start_task(
    db::DbPool pool, WorkerBuild build = {}, scriptorium::settings::CredentialReader read = {});

}  // namespace tarnvik::ui::research
