// The constructors, copies, moves and destructors of the message sum types: the only place
// that instantiates them, so files that make or pass messages stay light.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

TARNVIK_DEFINE_SUM_TYPE(Message, msg, TARNVIK_APP_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(ChatScreenMessage, chat_screen_msg, TARNVIK_CHAT_SCREEN_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(DashboardMessage, dashboard_msg, TARNVIK_DASHBOARD_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(CathedralCommandMessage, command_msg, TARNVIK_COMMAND_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(ScriptoriumPanelMessage, scriptorium_msg, TARNVIK_SCRIPTORIUM_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(ZuvezaPanelMessage, zuveza_msg, TARNVIK_ZUVEZA_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(PanelsMessage, panels_msg, TARNVIK_PANELS_MESSAGES)

}  // namespace tarnvik::ui::state
