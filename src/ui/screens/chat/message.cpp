// The constructors, copies, moves and destructors of `ChatMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/chat/message.hpp"

namespace tarnvik::ui::chat {

TARNVIK_DEFINE_SUM_TYPE(ChatMessage, chat_msg, TARNVIK_CHAT_MESSAGES)

}  // namespace tarnvik::ui::chat
