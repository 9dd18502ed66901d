// Whole-state services of the home screens and the research re-arm (see home.hpp).
#include <algorithm>
#include <utility>

#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/chat/routing.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {

// Screens of one sidebar group share an index from 0 to 4; a screen without a case has none.
std::optional<size_t> nav_group_item(Screen screen) {
    switch (screen) {
        case Screen::Command:
            return 0;
        case Screen::Brains:
        case Screen::Council:
            return 1;
        case Screen::Templates:
        case Screen::ImageLab:
            return 2;
        case Screen::History:
        case Screen::ZuvezaMap:
            return 3;
        case Screen::CostRollup:
        case Screen::Settings:
            return 4;
        default:
            return std::nullopt;
    }
}

void rebuild_sidebar_split(AppState& s) {
    float ratio = s.sidebar_width / s.window_width;
    // The lower bound comes first, then the upper: 100 of 1000 stays at 0.1, 20 of 1000 is raised
    // to 0.1, and 600 of 1000 is cut to 0.45.
    ratio = std::max(ratio, 0.1f);
    ratio = std::min(ratio, 0.45f);
    s.panes = PaneGridState::side_by_side(ratio);
}

// Runs in two stages. The running request is cancelled and the attachments are dropped first,
// whatever follows; the transcript, session id and screen change only once the rows are read. A
// failed checkout or query therefore leaves the old transcript in place.
void reopen_session(AppState& s, std::string_view session_id) {
    cancel_ai_request(s, false);
    s.pending_attachment.reset();
    s.last_attachment.reset();
    if (!s.pool) return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) {
        log::error(kStateTarget, "Falha ao reabrir sessão: " + conn.error().display());
        return;
    }
    auto rows = db::list_session_messages(*conn, session_id);
    if (!rows) {
        log::error(kStateTarget, "Falha ao reabrir sessão: " + rows.error().display());
        return;
    }
    // From here on nothing returns early, so the transcript and the session id change together.
    s.transcript = transcript_from_messages(*rows);
    s.session_id = std::string(session_id);
    // The pending message, notice and figures belonged to the previous session and must not show
    // beside the new transcript.
    s.pending_message_id.reset();
    s.notice.reset();
    s.last_context_plan.reset();
    s.last_metrics.reset();
    s.last_load_progress.reset();
    s.generating = false;
    switch_screen(s, Screen::Council);
}

void rearm_scriptorium(AppState& s, bool new_worker) {
    s.credentials = provider_credentials_from_env();
    // The line above replaced the whole credentials value, so the custom brains are put back
    // before the labels and the panel's copy are made from it.
    s.credentials.custom_brains = s.panels.custom_brains;
    s.brain_labels = chat::brain_picker_labels(s.credentials);
    // "AUTO" is valid whatever the list holds. Another pick survives only if its label is still
    // listed; otherwise it returns to "AUTO".
    bool picked_known = s.picked_brain_label == "AUTO";
    for (const auto& l : s.brain_labels) picked_known = picked_known || l == s.picked_brain_label;
    if (!picked_known) s.picked_brain_label = "AUTO";
    s.command_panel.credentials = s.credentials;
    s.command_panel.last_poll.reset();
    if (new_worker && s.pool) {
        s.standin_calls.push_back("rearm_scriptorium:new_worker");
        s.scriptorium_worker = components::scriptoriumpanel::new_scriptorium_worker();
    }
}

}  // namespace tarnvik::ui::state
