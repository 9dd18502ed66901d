// The council's services (see council.hpp): the draft and the seat settings for real, the
// run and its ledger task as stand-ins until the council is built.
#include <utility>

#include "ai/council/seats.hpp"
#include "ui/state/council.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::state {

// Called on ticks. Every early return leaves draft_dirty set, so a later tick tries again; a dirty
// draft without an edit time skips the wait and is written at once.
void save_council_draft(AppState& s, Instant tick) {
    if (!s.draft_dirty) return;
    if (s.draft_edited_at) {
        // A tick stamped before the last edit counts as no wait at all.
        if (tick < *s.draft_edited_at) return;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(tick - *s.draft_edited_at);
        // The cast drops fractions: an edit at 1000 ms is held back at tick 1499 and goes through
        // from 1500. Each new edit time restarts the wait.
        if (waited < std::chrono::milliseconds(500)) return;
    }
    if (!s.pool) return;
    // The flag clears only when the write reports success, so a failed write is repeated on the
    // next tick.
    if (write_setting(s, kCouncilDraftKey, s.composer_text)) s.draft_dirty = false;
}

// Writes at once, without the wait, and leaves draft_dirty as it was.
void save_council_draft_text(AppState& s) {
    write_setting(s, kCouncilDraftKey, s.composer_text);
}

// Wipes what the previous run left before marking the new one as running. The addendum's text is
// not used; only its presence shows in the recorded call.
AppTask start_council_deliberation(AppState& s, std::optional<std::string> addendum) {
    s.standin_calls.push_back(addendum ? "start_council_deliberation:addendum"
                                       : "start_council_deliberation");
    auto& c = s.council;
    c.running = true;
    c.cancel = runtime::new_cancel_handle();
    c.entries.clear();
    c.agreements.clear();
    c.report.reset();
    c.report_summary.reset();
    c.error.reset();
    c.approved.reset();
    c.objection_open = false;
    c.phase =
        std::string(tr({"Convocando o conselho…", "Convening the council…", "正在召集议事厅…"}));
    // The deliberation engine is not built yet: the run ends at once without a report.
    return AppTask::perform("council.deliberation", runtime::PoolKind::Io, []() -> Message {
        return msg::CouncilEvt{
            council_event::Failed{"o conselho ainda não está disponível nesta versão"}};
    });
}

// Does nothing without an open task and a pool. Statuses other than Cancelled are recorded as
// failed: Cancelled with the reason "stop" gives "close_council_task:cancelled:stop".
void close_council_task(AppState& s, CouncilTaskStatus status, std::string_view stop_reason,
                        std::string_view) {
    if (!s.council.task_id || !s.pool) return;
    s.standin_calls.push_back(std::string("close_council_task:") +
                              (status == CouncilTaskStatus::Cancelled ? "cancelled:" : "failed:") +
                              std::string(stop_reason));
}

std::optional<std::string> record_council_deliberation(AppState& s) {
    s.standin_calls.push_back("record_council_deliberation");
    return std::nullopt;
}

void promote_approved_plan(AppState& s) {
    s.standin_calls.push_back("promote_approved_plan");
}

// Each seat has its own key, so seat 2 is stored under "council_seat_model_v1_2".
void save_council_seat_model(AppState& s, size_t seat, std::string_view brain_id) {
    write_setting(s, "council_seat_model_v1_" + std::to_string(seat), brain_id);
}

std::array<std::string, 4> default_council_seat_brains(const std::vector<BrainEntry>& catalogue) {
    // The ai::council qualifier matters: inside this namespace the bare name would find this
    // function itself.
    return ai::council::default_council_seat_brains(catalogue);
}

}  // namespace tarnvik::ui::state
