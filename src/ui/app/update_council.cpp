// The update arms of the council screen and of the hand-off between the council and the
// research screen.
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/app/clipboard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/council.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app::arms {
namespace {

using state::Screen;
namespace ce = state::council_event;
namespace cm = state::council_msg;

// The handle leaves the state before it is triggered, so each run's handle fires at most once and
// a second call without a new run does nothing.
void take_and_trigger_council_cancel(AppState& s) {
    if (auto handle = std::exchange(s.council.cancel, std::nullopt))
        runtime::trigger_cancel(*handle);
}

// The report and a failure of the running run: they also close the ledger task and touch
// the History list.
AppTask report_arrived(AppState& s, ce::Report e) {
    // The run has ended on its own, so its cancel handle is dropped without being triggered. The
    // report must be in the state before record_council_deliberation is called, since that
    // function receives nothing but the state.
    auto& c = s.council;
    c.running = false;
    c.cancel.reset();
    c.calls_used = e.calls_used;
    c.report_summary = e.summary;
    c.report = std::move(e.content);
    // The returned value is an error, so an empty one means the deliberation was recorded. On an
    // error the ledger task is closed as failed and the error is shown, but the report stays in
    // the state and can still be read and copied.
    if (auto err = state::record_council_deliberation(s)) {
        state::close_council_task(s, state::CouncilTaskStatus::Failed, "outcome_persistence_failed",
                                  *err);
        c.error = *err;
    }
    panels::load_recent_sessions(s.panels);
    return AppTask::none();
}

AppTask run_failed(AppState& s, ce::Failed e) {
    auto& c = s.council;
    c.calls_used = e.calls_used;
    // The ledger is closed first because it needs e.text, which is moved into c.error at the end.
    state::close_council_task(s, state::CouncilTaskStatus::Failed, "council_failed", e.text);
    c.running = false;
    c.cancel.reset();
    c.error = std::move(e.text);
    return AppTask::none();
}

// The council messages that need the application: its pool and ledger, the credentials, the
// settings, the clipboard, the other screens. The screen's update has an empty arm for each.
namespace council_arms {

AppTask arm(AppState& s, cm::SeatModelChanged m) {
    // Both values come from the view and may be out of date. A seat outside the list, or a brain
    // that is no longer among the options, changes nothing and saves nothing.
    if (m.seat >= s.council.seat_brain_ids.size()) return AppTask::none();
    bool offered = false;
    for (const auto& o : s.council.brain_options) offered = offered || o.id == m.brain_id;
    if (!offered) return AppTask::none();
    s.council.seat_brain_ids[m.seat] = m.brain_id;
    return state::save_council_seat_model(s, m.seat, m.brain_id);
}

AppTask arm(AppState& s, cm::ResetSeatModels) {
    // The catalogue needs the custom brains, which the panels hold. They are added to a local
    // copy, so the application's own credentials stay as they are.
    auto credentials = s.credentials;
    credentials.custom_brains = s.panels.custom_brains;
    const auto defaults = state::default_council_seat_brains(
        state::build_brain_catalog(credentials, s.panels.synced_model_lists));
    AppTask out;
    // The loop counts over the defaults, so seat_brain_ids must have at least as many entries.
    // Each seat is set at once, and its save is joined to the one task returned.
    for (size_t seat = 0; seat < defaults.size(); ++seat) {
        s.council.seat_brain_ids[seat] = defaults[seat];
        out.and_then(state::save_council_seat_model(s, seat, defaults[seat]));
    }
    return out;
}

AppTask arm(AppState& s, cm::Start m) {
    return state::start_council_deliberation(s, std::move(m.addendum));
}

// The screen is set to its stopped state here, without waiting for the run to confirm. The ledger
// task is closed as cancelled before the run is told to stop.
AppTask arm(AppState& s, cm::Cancel) {
    state::close_council_task(
        s, state::CouncilTaskStatus::Cancelled, "operator_cancelled",
        state::tr({"Deliberação cancelada pelo operador", "Deliberation cancelled by the operator",
                   "审议已被操作者取消"}));
    take_and_trigger_council_cancel(s);
    s.council.running = false;
    s.council.phase =
        std::string(state::tr({"Deliberação cancelada", "Deliberation cancelled", "审议已取消"}));
    return AppTask::none();
}

AppTask arm(AppState& s, cm::Event m) {
    // Only an event of the current run may reach the ledger. A late report of an earlier run would
    // otherwise close or overwrite the one now running; it falls through to the screen's update
    // with its contents still intact.
    if (council::council_event_is_current(s.council, m.event)) {
        if (auto* report = std::get_if<ce::Report>(&m.event.v))
            return report_arrived(s, std::move(*report));
        if (auto* failed = std::get_if<ce::Failed>(&m.event.v))
            return run_failed(s, std::move(*failed));
    }
    // The rest of a run's progress, and any event of another run, are the screen's to apply
    // or to drop.
    council::council_update(s.council, std::move(m));
    return AppTask::none();
}

AppTask arm(AppState& s, cm::Approve) {
    return state::promote_approved_plan_task(s);
}

AppTask arm(AppState& s, cm::PlanPromoted m) {
    state::plan_promoted(s, m);
    return AppTask::none();
}

AppTask arm(AppState& s, cm::Resend) {
    const std::string objection(text::trim_white_space(s.council.objection));
    // An objection of nothing but white space counts as empty, and no new deliberation starts.
    if (objection.empty()) return AppTask::none();
    // The new brief puts the objection first, then a marker line and the start of the rejected
    // report. A report of 5000 scalars gives its first 1200, and a missing report gives an empty
    // tail. The cut counts scalars, so it does not split a multi-byte character.
    std::string text =
        objection +
        "\n\n(CONSENSO REPROVADO PELO OPERADOR — resumo do relatório anterior para referência:)\n" +
        std::string(tarnvik::text::first_scalars(s.council.report.value_or(std::string()), 1200));
    return state::start_council_deliberation(s, std::move(text));
}

AppTask arm(AppState& s, cm::CopyReport) {
    if (!s.council.report) return AppTask::none();
    return copy_to_clipboard_task(s.services, *s.council.report);
}

AppTask arm(AppState& s, cm::CopyEntry m) {
    // The guard covers a click on an entry that is no longer in the list. The entry is copied
    // without its think blocks, whereas CopyReport copies the report as it stands.
    if (m.index >= s.council.entries.size()) return AppTask::none();
    return copy_to_clipboard_task(s.services,
                                  state::strip_think_blocks(s.council.entries[m.index].content));
}

// The view's ways out of the screen: the Brains route and the research hand-off.
AppTask arm(AppState& s, cm::OpenBrains) {
    return navigate(s, Screen::Brains);
}

AppTask arm(AppState& s, cm::CommissionResearch m) {
    // The arms:: prefix is needed: inside council_arms a plain arm would find this namespace's
    // overloads, which hide the outer ones. The outer arm builds the research question and
    // switches the screen.
    return arms::arm(s, msg::CommissionScriptorium{std::move(m.brief)});
}

}  // namespace council_arms

// The shell's arm when it has one for the message, else the screen's update, which changes
// the council's own state only.
constexpr auto kCouncilArms = [](AppState& s, auto&& m) -> AppTask {
    // The choice is made at compile time for each message type. The qualified name sees only
    // overloads declared above this point, so a new shell arm must stand before it; otherwise its
    // message goes to council_update with no compile error here.
    if constexpr (requires { council_arms::arm(s, std::forward<decltype(m)>(m)); }) {
        return council_arms::arm(s, std::forward<decltype(m)>(m));
    } else {
        council::council_update(s.council, std::forward<decltype(m)>(m));
        return AppTask::none();
    }
};

}  // namespace

AppTask arm(AppState& s, msg::NewCouncilSession m) {
    // The running request is cancelled while the state still holds the old session. Its task is
    // kept and returned with the rest, because the resets below remove the transcript and the
    // session id.
    AppTask rows = state::cancel_ai_request(s, false);
    state::close_council_task(
        s, state::CouncilTaskStatus::Cancelled, "new_session",
        state::tr({"Deliberação encerrada para abrir uma nova sessão",
                   "Deliberation ended to open a new session", "为开启新会话已结束审议"}));
    take_and_trigger_council_cancel(s);
    s.council.running = false;
    s.chat.transcript.clear();
    s.chat.session_id.reset();
    s.chat.pending_message_id.reset();
    s.chat.prompt_request.reset();
    s.notice.reset();
    s.chat.composer_text.clear();
    s.chat.pending_attachment.reset();
    s.chat.last_attachment.reset();
    AppTask out = std::move(rows);
    // The draft is saved after the composer was cleared, so the stored draft becomes empty too.
    // Saved earlier, the old text would be kept for the new session.
    out.and_then(state::save_council_draft_text(s));
    s.chat.last_context_plan.reset();
    s.chat.last_metrics.reset();
    s.chat.last_load_progress.reset();
    // A message without a mode keeps the current one.
    if (m.mode) s.council_mode = *m.mode;
    if (s.screen != Screen::Council) state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::Council m) {
    return kit::dispatch(s, std::move(m.inner), kCouncilArms);
}

AppTask arm(AppState& s, msg::CouncilRecall m) {
    s.chat.recalled_memory_count = m.count;
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
