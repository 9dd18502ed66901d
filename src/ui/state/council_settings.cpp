// The council's draft and seat-brain settings (see council.hpp).
#include <utility>

#include "ai/council/seats.hpp"
#include "db/settings.hpp"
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

std::vector<BrainEntry> council_brain_catalog(const AppState& s) {
    auto credentials = s.credentials;
    credentials.custom_brains = s.panels.custom_brains;
    return build_brain_catalog(credentials, s.panels.synced_model_lists);
}

std::array<std::optional<std::string>, 4> load_council_seat_models(
    const std::optional<db::DbPool>& pool) {
    std::array<std::optional<std::string>, 4> out;
    if (!pool) return out;
    for (size_t seat = 0; seat < out.size(); ++seat) {
        auto conn = db::pool_checkout(*pool);
        if (!conn) continue;
        out[seat] = db::get_app_setting(*conn, "council_seat_model_v1_" + std::to_string(seat));
    }
    return out;
}

void refresh_council_seat_brains(AppState& s) {
    const auto catalogue = council_brain_catalog(s);
    const auto defaults = default_council_seat_brains(catalogue);
    const auto& saved = s.council_saved_seats;
    auto known = [&](const std::optional<std::string>& id) {
        if (!id) return false;
        for (const auto& e : catalogue)
            if (e.id == *id) return true;
        return false;
    };
    auto& c = s.council;
    for (size_t seat = 0; seat < c.seat_brain_ids.size(); ++seat) {
        const std::optional<std::string> current = c.seat_brain_ids[seat];
        const std::optional<std::string> fallback = defaults[seat];
        if (known(saved[seat]))
            c.seat_brain_ids[seat] = *saved[seat];
        else if (known(current))
            c.seat_brain_ids[seat] = *current;
        else if (known(fallback))
            c.seat_brain_ids[seat] = *fallback;
        else
            c.seat_brain_ids[seat].clear();
    }
    c.brain_options.clear();
    for (const auto& e : catalogue) c.brain_options.push_back({e.id, e.label + " · " + e.model});
}

AppTask save_council_seat_model(AppState& s, size_t seat, std::string_view brain_id) {
    if (seat < s.council_saved_seats.size()) s.council_saved_seats[seat] = std::string(brain_id);
    return write_setting(s, "council_seat_model_v1_" + std::to_string(seat), std::string(brain_id));
}

std::array<std::string, 4> default_council_seat_brains(const std::vector<BrainEntry>& catalogue) {
    return ai::council::default_council_seat_brains(catalogue);
}

}  // namespace tarnvik::ui::state
