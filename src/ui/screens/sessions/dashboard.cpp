// The sessions dashboard's handler (see dashboard.hpp).
#include <utility>

#include "base/text/text.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/sessions/dashboard.hpp"

namespace tarnvik::ui::sessions {
namespace {

using sessions::DashboardMessage;
namespace dashboard_msg = sessions::dashboard_msg;

using DashboardTask = runtime::Task<DashboardMessage>;

DashboardTask arm(DashboardState& s, dashboard_msg::ComposerChanged m) {
    s.composer = std::move(m.text);
    return {};
}

// The composer's text goes to the chat as a prompt; a blank one stays where it is.
DashboardUpdate arm(DashboardState& s, dashboard_msg::Send) {
    std::string text(text::trim_white_space(s.composer));
    if (text.empty()) return DashboardUpdate::none();
    s.composer.clear();
    return DashboardUpdate::none().request(shell::SendChatPrompt{std::move(text)});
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

constexpr auto kArms = [](DashboardState& s, auto&& m) -> decltype(DashboardUpdate(
                                                           arm(s, std::forward<decltype(m)>(m)))) {
    return DashboardUpdate(arm(s, std::forward<decltype(m)>(m)));
};

}  // namespace

DashboardUpdate dashboard_update(DashboardState& s, DashboardMessage m, const DashboardContext&) {
    return kit::dispatch(s, std::move(m), kArms);
}

}  // namespace tarnvik::ui::sessions
