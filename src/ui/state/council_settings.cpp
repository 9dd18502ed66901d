// The chat composer's draft autosave (see council.hpp).
#include <utility>

#include "ui/state/council.hpp"

namespace tarnvik::ui::state {

AppTask save_council_draft(AppState& s, Instant tick) {
    if (!s.chat.draft_dirty || s.chat.draft_save_running) return AppTask::none();
    if (s.chat.draft_edited_at) {
        if (tick < *s.chat.draft_edited_at) return AppTask::none();
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(tick - *s.chat.draft_edited_at);
        if (waited < std::chrono::milliseconds(500)) return AppTask::none();
    }
    return flush_council_draft(s);
}

AppTask flush_council_draft(AppState& s) {
    if (!s.chat.draft_dirty || !s.pool) return AppTask::none();
    // The edit number travels with the text: the flag clears only when no edit came since.
    if (s.chat.draft_edits == 0) s.chat.draft_edits = 1;
    s.chat.draft_save_running = true;
    return write_setting(s, std::string(kCouncilDraftKey), s.chat.composer_text,
                         s.chat.draft_edits);
}

AppTask save_council_draft_text(AppState& s) {
    return write_setting(s, std::string(kCouncilDraftKey), s.chat.composer_text);
}

}  // namespace tarnvik::ui::state
