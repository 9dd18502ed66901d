// The shell's arms of the Costs screen: its load job and the load's outcome.
#include "ui/app/update_arms.hpp"
#include "ui/screens/costs/costs.hpp"

namespace tarnvik::ui::app::arms {

AppTask cost_rollup_load(const AppState& s) {
    return costs::load_rollup_task(s.pool ? &*s.pool : nullptr)
        .map([](costs::RollupResult r) -> state::Message {
            return msg::CostRollupLoaded{std::move(r)};
        });
}

AppTask arm(AppState& s, msg::CostRollupLoaded m) {
    costs::rollup_loaded(s.costs, std::move(m.result));
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
