// The update arms of the home and system screens.
#include "log/log.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/screens/costs/usage_rollup.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app::arms {

AppTask cost_rollup_load(const AppState& s) {
    if (!s.pool) return AppTask::none();
    return AppTask::perform("costs.load_rollup", runtime::PoolKind::Blocking,
                            [pool = *s.pool]() -> state::Message {
                                return msg::CostRollupLoaded{costs::load_usage_rollup(pool)};
                            });
}

AppTask arm(AppState& s, msg::CostRollupLoaded m) {
    if (!m.result) {
        // The figures on screen stay as they were.
        log::error(state::kAppTarget, "Falha ao carregar o rollup de custos",
                   {log::display("error", m.result.error())});
        return AppTask::none();
    }
    s.cost_rollup = std::move(m.result).value();
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
