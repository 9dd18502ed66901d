#pragma once
// The research worker's start at boot.
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/text_result.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"

namespace tarnvik::ui::research {

// Assembles the research runtime on the blocking pool and reports the worker's handle or why
// it could not be built. `build` defaults to scriptorium_runtime_build.
runtime::Task<common::TextResult<common::ScriptoriumWorker>> worker_start_task(
    db::DbPool pool, WorkerBuild build = {});

}  // namespace tarnvik::ui::research
