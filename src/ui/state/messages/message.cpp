// The copies, moves and destructor of `Message` (its constructors are in message_ctors.cpp)
// and the chat view's message: the only place that instantiates them, so files that make or
// pass messages stay light. Each screen's own message type is defined in its folder.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

TARNVIK_DEFINE_SUM_TYPE_SPECIALS(Message)
TARNVIK_DEFINE_SUM_TYPE(ChatScreenMessage, chat_screen_msg, TARNVIK_CHAT_SCREEN_MESSAGES)

}  // namespace tarnvik::ui::state
