// The sessions dashboard's handler (see dashboard.hpp).
#include <utility>

#include "ui/screens/sessions/dashboard.hpp"

namespace tarnvik::ui::state {

runtime::Task<DashboardMessage> dashboard_update(DashboardState& s, DashboardMessage m) {
    if (auto* loaded = std::get_if<dashboard_msg::SessionsLoaded>(&m.v)) {
        s.sessions = std::move(loaded->sessions);
    } else if (auto* stats = std::get_if<dashboard_msg::StatsLoaded>(&m.v)) {
        s.stats = std::move(stats->stats);
    } else if (auto* composer = std::get_if<dashboard_msg::ComposerChanged>(&m.v)) {
        s.composer = std::move(composer->text);
    }
    return {};
}

}  // namespace tarnvik::ui::state
