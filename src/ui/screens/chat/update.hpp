#pragma once
// The chat screen's update: every chat message has its one arm here. The turn's rows, the
// request task and the file read are the screen's jobs; what crosses screens (the clipboard,
// the draft's setting write, the lists that show a finished turn's rows) leaves as requests
// to the shell.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What the shell hands the chat beside its messages.
// Escape: the inspector and the notice close.
void dismiss_overlays(ChatState& c);
// A notice from outside the chat (a session that could not be reopened) replaces the notice.
void show_notice(ChatState& c, UiText text);
// A notice of the start-up joins the one already shown, after a space.
void add_notice(ChatState& c, const UiText& text);
// The text another screen sends through the chat: the composer holds it for the send.
void take_prompt(ChatState& c, std::string text);
// The recovered draft back in the composer.
void restore_draft(ChatState& c, std::string draft);
// A reopened session's prompt that was never answered: it is the prompt to send again, and
// the notice says how.
void restore_pending_prompt(ChatState& c, std::optional<std::string> message_id,
                            std::optional<std::string> prompt);
// The brains changed: the picker lists `labels`; a picked brain no longer among them falls
// back to AUTO.
void brains_changed(ChatState& c, std::vector<std::string> labels);

}  // namespace tarnvik::ui::chat
