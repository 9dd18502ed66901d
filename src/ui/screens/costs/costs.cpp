/*
 * Builds the job that reads the cost rollup off the UI's state and applies its result:
 * `load_rollup_task` produces the `RollupResult` that `rollup_loaded` takes.
 */
#include "ui/screens/costs/costs.hpp"

#include <utility>

#include "log/log.hpp"
#include "log/targets.hpp"
#include "ui/screens/costs/usage_rollup.hpp"

namespace tarnvik::ui::costs {

CostsTask load_rollup_task(const db::DbPool* pool) {
    if (!pool) return CostsTask::none();
    // The job holds its own copy of the pool object, not the caller's pointer.
    return CostsTask::perform("costs.load_rollup", runtime::PoolKind::Blocking,
                              [pool = *pool]() -> RollupResult { return load_usage_rollup(pool); });
}

void rollup_loaded(CostsState& s, RollupResult result) {
    if (!result) {
        log::error(log::targets::kUiApp, "Falha ao carregar o rollup de custos",
                   {log::display("error", result.error())});
        return;
    }
    s.rollup = std::move(result).value();
}

}  // namespace tarnvik::ui::costs
