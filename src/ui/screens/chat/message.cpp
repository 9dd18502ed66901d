// The constructors, copies, moves and destructors of the chat's messages: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/chat/message.hpp"

namespace tarnvik::ui::chat {

TARNVIK_DEFINE_SUM_TYPE(ChatScreenMessage, chat_screen_msg, TARNVIK_CHAT_SCREEN_MESSAGES)
TARNVIK_DEFINE_SUM_TYPE(ChatMessage, chat_msg, TARNVIK_CHAT_MESSAGES)

}  // namespace tarnvik::ui::chat
