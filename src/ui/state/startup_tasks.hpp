#pragma once
// Start-up jobs of two screens whose completions are shell messages: the research worker's
// start and the Model2Vec promotion of the memory vectors.
#include <optional>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::research {

// Assembles the research runtime on the blocking pool; completes with ScriptoriumWorkerReady.
// `build` defaults to scriptorium_runtime_build.
runtime::Task<state::Message> scriptorium_worker_start_task(db::DbPool pool,
                                                            WorkerBuild build = {});

}  // namespace tarnvik::ui::research

namespace tarnvik::ui::memory {

// Promotes the live hash vectors to Model2Vec vectors on the blocking pool (nothing without
// a model); completes with EmbedsUpgraded and the rows promoted (0 without a pool).
runtime::Task<state::Message> embeddings_upgrade_task(std::optional<db::DbPool> pool);

}  // namespace tarnvik::ui::memory
