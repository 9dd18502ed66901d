#pragma once
// The chat composer's draft autosave (kept under the council's setting key). Each function
// updates the draft markers of the chat's state and returns the setting write for the shell
// to carry out; the write's outcome comes back as every setting write's does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/records.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/chat/state.hpp"

namespace tarnvik::ui::chat {

inline constexpr std::string_view kCouncilDraftKey = "council_draft_v1";

// On a UI tick: the write of the draft when it is dirty, no save of it is running and the
// last edit is at least 500 ms old. `has_pool` says whether the shell can write at all.
std::optional<shell::WriteSetting> save_council_draft(ChatState& chat, bool has_pool,
                                                      common::Instant tick);
// The dirty draft's save now, whatever the time since the edit (the window closes).
std::optional<shell::WriteSetting> flush_council_draft(ChatState& chat, bool has_pool);
// The write of the composer as the draft.
shell::WriteSetting save_council_draft_text(const ChatState& chat);
// Clears the draft markers; the write of the empty draft (errors dropped).
shell::WriteSetting clear_council_draft(ChatState& chat);
// Whether `draft` is the prompt a send made of it and stored as `stored_prompt` (the
// composer's text trimmed, with or without an attachment's name after it): a draft whose
// clear at the send never reached the database.
bool draft_was_sent(std::string_view draft, std::string_view stored_prompt);
// The outcome of a draft write (`draft_edit` the edit it held, 0 for a write of no edit): a
// failure's text becomes the notice, with the word that it is tried again when `retried`
// (a notice that already says the chat's rows are tried again stays); a stored write of the
// latest edit cleans the draft.
void council_draft_written(ChatState& chat, uint64_t draft_edit,
                           std::optional<common::UiText> failure, bool retried = false);

}  // namespace tarnvik::ui::chat
