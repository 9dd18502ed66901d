// The sessions dashboard's handler (see dashboard.hpp).
#include <utility>

#include "ui/kit/dispatch.hpp"
#include "ui/screens/sessions/dashboard.hpp"

namespace tarnvik::ui::state {
namespace {

using DashboardTask = runtime::Task<DashboardMessage>;

DashboardTask arm(DashboardState& s, dashboard_msg::ComposerChanged m) {
    s.composer = std::move(m.text);
    return {};
}

// The shell sends the composer's text as a chat prompt before it delegates.
DashboardTask arm(DashboardState&, dashboard_msg::Send) {
    return {};
}

// No element of the dashboard sends it, so nothing acts on it.
DashboardTask arm(DashboardState&, dashboard_msg::QuickAction) {
    return {};
}

// No element of the dashboard sends it, so nothing acts on it.
DashboardTask arm(DashboardState&, dashboard_msg::NewSession) {
    return {};
}

// No element of the dashboard sends it, so nothing acts on it.
DashboardTask arm(DashboardState&, dashboard_msg::OpenSession) {
    return {};
}

DashboardTask arm(DashboardState& s, dashboard_msg::SessionsLoaded m) {
    s.sessions = std::move(m.sessions);
    return {};
}

DashboardTask arm(DashboardState& s, dashboard_msg::StatsLoaded m) {
    s.stats = std::move(m.stats);
    return {};
}

// No element of the dashboard sends it, so nothing acts on it.
DashboardTask arm(DashboardState&, dashboard_msg::Tick) {
    return {};
}

constexpr auto kArms = [](DashboardState& s,
                          auto&& m) -> decltype(arm(s, std::forward<decltype(m)>(m))) {
    return arm(s, std::forward<decltype(m)>(m));
};

}  // namespace

DashboardTask dashboard_update(DashboardState& s, DashboardMessage m) {
    return kit::dispatch(s, std::move(m), kArms);
}

}  // namespace tarnvik::ui::state
