#pragma once
// The sessions dashboard's state and handler: the composer, the operator's name for the
// greeting, and the last session list and totals delivered to it (stored, not drawn).
#include <optional>
#include <string>
#include <vector>

#include "runtime/task.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/sessions/message.hpp"

namespace tarnvik::ui::sessions {

struct DashboardState {
    std::optional<common::Stats> stats;
    std::string composer;
    std::vector<common::RecentSession> sessions;
    std::optional<std::string> operator_name = std::string("Ilvo");
};

using DashboardUpdate = shell::ScreenUpdate<sessions::DashboardMessage>;

// What the dashboard's update may use beside its state: nothing yet.
struct DashboardContext {};

// Replaces the list on SessionsLoaded, the stats on StatsLoaded and the composer on
// ComposerChanged; Send hands the composer's text to the chat. Always the empty task.
DashboardUpdate dashboard_update(DashboardState& s, sessions::DashboardMessage m,
                                 const DashboardContext& ctx);

}  // namespace tarnvik::ui::sessions
