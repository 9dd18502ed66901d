// The constructors, copies, moves and destructors of `DashboardMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/sessions/message.hpp"

namespace tarnvik::ui::sessions {

TARNVIK_DEFINE_SUM_TYPE(DashboardMessage, dashboard_msg, TARNVIK_DASHBOARD_MESSAGES)

}  // namespace tarnvik::ui::sessions
