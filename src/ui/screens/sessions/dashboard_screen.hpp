#pragma once
// The sessions dashboard: a greeting, a composer that hands a prompt to the chat, the
// resonance card (how many sources are ready) and the recent artifacts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/element.hpp"
#include "ui/screens/sessions/dashboard.hpp"
#include "ui/theme/look.hpp"

namespace tarnvik::ui::sessions {

struct ArtifactCard {
    std::string title;
    std::string subtitle;
    std::string_view icon;
    bool highlighted = false;
};

// "Good morning" (05 to 11 h), "Good afternoon" (12 to 17 h) or "Good evening" in a fixed
// zone three hours behind UTC, at `unix_seconds`; a clock before 1970 reads 21 h.
std::string_view greeting_at(int64_t unix_seconds);

// The resonance percentage (readiness clamped to 0..1, rounded) and its status line.
uint32_t resonance_percent(float readiness);
std::string resonance_status(float readiness);

// The greeting reads the wall clock at `now_unix`.
kit::Element<sessions::DashboardMessage> dashboard_view(const sessions::DashboardState& s,
                                                        bool dark,
                                                        std::vector<ArtifactCard> artifacts,
                                                        float readiness, int64_t now_unix);

}  // namespace tarnvik::ui::sessions
