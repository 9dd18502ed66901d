// The constructors, copies, moves and destructors of `ChatStreamMessage`: the only place that
// instantiates them.
#include "ui/screens/chat/stream_message.hpp"

namespace tarnvik::ui::chat {

TARNVIK_DEFINE_SUM_TYPE(ChatStreamMessage, chat_stream_msg, TARNVIK_CHAT_STREAM_MESSAGES)

}  // namespace tarnvik::ui::chat
