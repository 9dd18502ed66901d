// The research worker's start (see worker_start.hpp).
#include "ui/screens/research/worker_start.hpp"

#include <string>
#include <utility>

#include "scriptorium/worker/build.hpp"

namespace tarnvik::ui::research {

// The pool, the builder and the key reader are taken by value and moved into the work closure, so
// the task owns what it needs after this call has returned.
runtime::Task<common::TextResult<common::ScriptoriumWorker>> worker_start_task(
    db::DbPool pool, WorkerBuild build, scriptorium::settings::CredentialReader read) {
    using Started = common::TextResult<common::ScriptoriumWorker>;
    // An empty builder is replaced before the closure captures it, since calling an empty one
    // would fail.
    if (!build) build = &scriptorium::worker::scriptorium_runtime_build;
    return runtime::Task<Started>::perform(
        "scriptorium_worker_start", runtime::PoolKind::Blocking,
        [pool = std::move(pool), build = std::move(build), read = std::move(read)]() -> Started {
            auto built = build(pool, read);
            // A build error is passed on as it stands; the prefixed text below marks a task that
            // failed.
            if (!built) return Started(Err(built.error()));
            return Started(wrap_worker(std::move(*built)));
        },
        [](const std::string& cause) -> Started {
            return Started(Err("scriptorium worker task failed: " + cause));
        });
}

}  // namespace tarnvik::ui::research
