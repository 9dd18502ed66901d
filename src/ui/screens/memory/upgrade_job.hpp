#pragma once
// The promotion of the stored memories' vectors, run at boot and after memory writes.
#include <cstddef>
#include <optional>

#include "db/pool.hpp"
#include "runtime/task.hpp"

namespace tarnvik::ui::memory {

// Promotes the live hash vectors to Model2Vec vectors on the blocking pool (nothing without
// a model) and reports the rows promoted (0 without a pool, or when the job fails).
runtime::Task<size_t> embeddings_upgrade_task(std::optional<db::DbPool> pool);

}  // namespace tarnvik::ui::memory
