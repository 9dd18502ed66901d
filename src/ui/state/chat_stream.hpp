#pragma once
// The shell's side of the chat request's events: each `ChatStreamMessage` alternative
// becomes the `Message` alternative of the same name, which the shell's arms handle.
#include "ui/screens/chat/stream_message.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

Message chat_stream_message_to_message(chat::ChatStreamMessage m);

}  // namespace tarnvik::ui::state
