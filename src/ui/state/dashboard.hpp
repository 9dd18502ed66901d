#pragma once
// Stand-in for the sessions dashboard's state and handler, until the home issue builds the
// dashboard: the fields boot sets and the handler of the messages the shell passes on.
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "ui/state/messages/screen_messages.hpp"

namespace tarnvik::ui::state {

struct DashboardState {
    std::optional<Stats> stats;
    std::string composer;
    std::vector<RecentSession> sessions;
    std::optional<std::string> operator_name = std::string("Ilvo");
};

// Replaces the list on SessionsLoaded and the stats on StatsLoaded; the rest changes
// nothing. Always the empty task.
runtime::Task<DashboardMessage> dashboard_update(DashboardState& s, DashboardMessage m);

}  // namespace tarnvik::ui::state
