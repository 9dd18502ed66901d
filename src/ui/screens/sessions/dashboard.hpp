#pragma once
// The sessions dashboard's state and handler: the composer, the operator's name for the
// greeting, and the last session list and totals delivered to it (stored, not drawn).
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "ui/screens/sessions/message.hpp"

namespace tarnvik::ui::state {

struct DashboardState {
    std::optional<Stats> stats;
    std::string composer;
    std::vector<RecentSession> sessions;
    std::optional<std::string> operator_name = std::string("Ilvo");
};

// Replaces the list on SessionsLoaded, the stats on StatsLoaded and the composer on
// ComposerChanged; the rest changes nothing. Always the empty task.
runtime::Task<DashboardMessage> dashboard_update(DashboardState& s, DashboardMessage m);

}  // namespace tarnvik::ui::state
