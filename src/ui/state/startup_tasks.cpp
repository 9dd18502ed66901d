/*
 * Runs two start-up jobs on the blocking pool and turns each outcome into a shell message, so the
 * update hears back on failure too. Both jobs own what they were given and touch no application
 * state. They differ in how they report trouble: the worker start carries an error text, while the
 * vector upgrade reports zero rows.
 */
#include "ui/state/startup_tasks.hpp"

#include <utility>

#include "db/zuvezas/upgrade.hpp"
#include "scriptorium/worker/build.hpp"

namespace tarnvik::ui::research {

namespace rw = scriptorium::worker;

runtime::Task<state::Message> scriptorium_worker_start_task(db::DbPool pool, WorkerBuild build) {
    // The default argument is an empty builder, so it is replaced here, before the job captures it
    // and calls it.
    if (!build) build = &rw::scriptorium_runtime_build;
    return runtime::Task<state::Message>::perform(
        "scriptorium_worker_start", runtime::PoolKind::Blocking,
        [pool = std::move(pool), build = std::move(build)]() -> state::Message {
            auto built = build(pool);
            if (!built) {
                return state::msg::ScriptoriumWorkerReady{
                    common::TextResult<common::ScriptoriumWorker>(Err(built.error()))};
            }
            return state::msg::ScriptoriumWorkerReady{
                common::TextResult<common::ScriptoriumWorker>(wrap_worker(std::move(*built)))};
        },
        [](const std::string& cause) -> state::Message {
            return state::msg::ScriptoriumWorkerReady{common::TextResult<common::ScriptoriumWorker>(
                Err("scriptorium worker task failed: " + cause))};
        });
}

}  // namespace tarnvik::ui::research

namespace tarnvik::ui::memory {

namespace zv = db::zuvezas;

runtime::Task<state::Message> embeddings_upgrade_task(std::optional<db::DbPool> pool) {
    using Task = runtime::Task<state::Message>;
    return Task::perform(
        "embeddings_upgrade", runtime::PoolKind::Blocking,
        [pool = std::move(pool)]() -> state::Message {
            int64_t n = 0;
            // Without a pool n stays 0 and the completion message is still sent.
            if (pool) n = zv::m2v_reindex_blocking(*pool);
            return state::msg::EmbedsUpgraded{static_cast<size_t>(n)};
        },
        [](const std::string&) -> state::Message { return state::msg::EmbedsUpgraded{0}; });
}

}  // namespace tarnvik::ui::memory
