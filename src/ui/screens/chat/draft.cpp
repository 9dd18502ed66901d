// The chat composer's draft autosave (see draft.hpp).
#include "ui/screens/chat/draft.hpp"

#include <chrono>
#include <string>

#include "base/text/text.hpp"
#include "ui/screens/chat/chat_text.hpp"

namespace tarnvik::ui::chat {

std::optional<shell::WriteSetting> save_council_draft(ChatState& chat, bool has_pool,
                                                      common::Instant tick) {
    // Edits made while a save runs stay dirty, so a later tick picks them up.
    if (!chat.draft_dirty || chat.draft_save_running) return std::nullopt;
    if (chat.draft_edited_at) {
        if (tick < *chat.draft_edited_at) return std::nullopt;
        // Counted in whole milliseconds: an edit 499 ms old waits, one 500 ms old is saved.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(tick - *chat.draft_edited_at);
        if (waited < std::chrono::milliseconds(500)) return std::nullopt;
    }
    return flush_council_draft(chat, has_pool);
}

std::optional<shell::WriteSetting> flush_council_draft(ChatState& chat, bool has_pool) {
    if (!chat.draft_dirty || !has_pool) return std::nullopt;
    // The edit number travels with the text: the flag clears only when no edit came since.
    if (chat.draft_edits == 0) chat.draft_edits = 1;
    // The edit number is at least 1 by now. council_draft_written takes 0 as a write of no edit
    // and would leave this flag set, which stops every later autosave.
    chat.draft_save_running = true;
    return shell::WriteSetting{std::string(kCouncilDraftKey), chat.composer_text, chat.draft_edits};
}

shell::WriteSetting save_council_draft_text(const ChatState& chat) {
    return shell::WriteSetting{std::string(kCouncilDraftKey), chat.composer_text};
}

shell::WriteSetting clear_council_draft(ChatState& chat) {
    chat.draft_dirty = false;
    chat.draft_edited_at.reset();
    return shell::WriteSetting{std::string(kCouncilDraftKey), ""};
}

bool draft_was_sent(std::string_view draft, std::string_view stored_prompt) {
    const std::string_view prompt = text::trim_white_space(draft);
    // A blank draft never counts as sent, even against an empty stored prompt.
    if (prompt.empty()) return false;
    if (stored_prompt == prompt) return true;
    // "{prompt}\n\n[anexo: {name}]"
    const std::string shown = shown_prompt_with_attachment(prompt, "");
    // Built with an empty name, the shown text ends in the closing bracket; dropping it leaves
    // everything before the name. For "oi" the head is "oi\n\n[anexo: ", so "oi\n\n[anexo: a.txt]"
    // matches.
    const std::string_view head = std::string_view(shown).substr(0, shown.size() - 1);
    return stored_prompt.size() >= shown.size() && stored_prompt.starts_with(head) &&
           stored_prompt.ends_with("]");
}

void council_draft_written(ChatState& chat, uint64_t draft_edit,
                           std::optional<common::UiText> failure, bool retried) {
    // Cleared on failure too, so the draft, still dirty, can be saved again by a later tick.
    if (draft_edit != 0) chat.draft_save_running = false;
    if (failure) {
        // A copy of the notice is kept so that a later success can recognise and remove it. When
        // the current notice already tells of the retry, both it and the copy stay untouched.
        if (!retried) {
            chat.notice = std::move(*failure);
            chat.draft_failure_notice = chat.notice;
        } else if (!chat.notice || !chat.notice->has(rows_retried_text())) {
            chat.notice = *failure + common::UiText(rows_retried_text());
            chat.draft_failure_notice = chat.notice;
        }
        return;
    }
    // If the write held edit 3 and edit 4 has come since, the numbers differ and the draft stays
    // dirty for another save.
    if (draft_edit != 0 && draft_edit == chat.draft_edits) {
        chat.draft_dirty = false;
        // The draft is stored now: a notice that said only that its write failed is no
        // longer so (one that has said something else since stays).
        if (chat.notice && chat.draft_failure_notice &&
            chat.notice->str() == chat.draft_failure_notice->str())
            chat.notice.reset();
        chat.draft_failure_notice.reset();
    }
}

}  // namespace tarnvik::ui::chat
