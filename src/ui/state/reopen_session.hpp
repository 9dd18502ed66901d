#pragma once
// Reopening a stored session in the chat: the load job and the application of its result.
#include <optional>
#include <string>
#include <string_view>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// Starts the job that loads the stored session's messages ("chat.reopen_session", off the
// GUI thread); it completes with `SessionReopened`. An empty id or no database fails at once
// (no task). `pending_message_id` and `pending_prompt` (the recovery banner's unanswered
// prompt) travel with the load and come back in its message.
AppTask reopen_session(AppState& s, std::string_view session_id,
                       std::optional<std::string> pending_message_id = std::nullopt,
                       std::optional<std::string> pending_prompt = std::nullopt);
// Takes a `SessionReopened` of the latest load: when the messages loaded, the chat is shown
// and true says the chat may take them (`chat::open_stored_session`). An id without a
// session or a database error changes nothing else: it is logged and shown ("Não foi
// possível reabrir a sessão: {}") under the History screen's figures when the operator is
// there, else as the chat notice. A load overtaken by a later one is dropped (false).
bool session_reopened(AppState& s, const msg::SessionReopened& m);

}  // namespace tarnvik::ui::state
