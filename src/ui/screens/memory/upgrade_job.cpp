// The promotion of the memory vectors (see upgrade_job.hpp).
#include "ui/screens/memory/upgrade_job.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "db/zuvezas/upgrade.hpp"

namespace tarnvik::ui::memory {

// The pool moves into the job, which keeps it while running. The last function turns a job that
// died into 0.
runtime::Task<size_t> embeddings_upgrade_task(std::optional<db::DbPool> pool) {
    return runtime::Task<size_t>::perform(
        "embeddings_upgrade", runtime::PoolKind::Blocking,
        [pool = std::move(pool)]() -> size_t {
            int64_t n = 0;
            // Without a pool the count stays 0 and the task still completes.
            if (pool) n = db::zuvezas::m2v_reindex_blocking(*pool);
            return static_cast<size_t>(n);
        },
        [](const std::string&) -> size_t { return 0; });
}

}  // namespace tarnvik::ui::memory
