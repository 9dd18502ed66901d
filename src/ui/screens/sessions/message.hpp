#pragma once
// The sessions screen's messages: the variants of `DashboardMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/screen.hpp"
#include "ui/common/text_result.hpp"

#define TARNVIK_DASHBOARD_MESSAGES(X, Y, c)                              \
    X(c, ComposerChanged, (std::string, text))                           \
    Y(c, Send)                                                           \
    Y(c, QuickAction, (std::string, action))                             \
    Y(c, NewSession)                                                     \
    Y(c, OpenSession, (std::string, session_id))                         \
    Y(c, SessionsLoaded, (std::vector<common::RecentSession>, sessions)) \
    Y(c, StatsLoaded, (common::Stats, stats))                            \
    Y(c, Tick)

namespace tarnvik::ui::sessions {

// The sessions dashboard.
TARNVIK_DECLARE_SUM_TYPE(DashboardMessage, dashboard_msg, TARNVIK_DASHBOARD_MESSAGES)
static_assert(std::variant_size_v<DashboardMessage::Variant> == 8);

}  // namespace tarnvik::ui::sessions
