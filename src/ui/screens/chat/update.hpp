#pragma once
// The chat screen's update: every chat message has its one arm here. The turn's rows, the
// request task and the file read are the screen's jobs; what crosses screens (the clipboard,
// the draft's setting write, the lists that show a finished turn's rows) leaves as requests
// to the shell.
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/stream/chat_types.hpp"
#include "ui/screens/chat/context.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/state.hpp"
#include "ui/screens/chat/turn.hpp"

namespace tarnvik::ui::chat {

ChatUpdate chat_update(ChatState& c, ChatMessage m, const ChatContext& ctx);

// The send key sends only a composer that holds text while no turn runs.
bool shortcut_may_send(const ChatState& c);

// The chat stream's events as far as the chat's own state goes. An event counts only while
// it belongs to the current request (its number equals `request_seq`); tokens, load
// progress and the fallback also need a running generation.
bool is_current_request(const ChatState& c, uint64_t request);
bool is_current_generation(const ChatState& c, uint64_t request);
// The answer being written: the last entry when it is an answer.
ChatEntry* last_answer(ChatState& c);

}  // namespace tarnvik::ui::chat
