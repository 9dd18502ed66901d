// The update arms of the council screen and of the hand-off between the council and the
// research screen.
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/app/clipboard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/app/update_council_state.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/council.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::app::arms {
namespace {

using state::Screen;
namespace ce = state::council_event;

void take_and_trigger_council_cancel(AppState& s) {
    if (auto handle = std::exchange(s.council.cancel, std::nullopt))
        runtime::trigger_cancel(*handle);
}

// The arms of a run's events. The report and a failure also close the ledger task and
// touch the History list; the rest change the council's lists only.
namespace event_arms {

AppTask arm(AppState& s, ce::Report e) {
    auto& c = s.council;
    c.running = false;
    c.cancel.reset();
    c.calls_used = e.calls_used;
    c.report_summary = e.summary;
    c.report = std::move(e.content);
    if (auto err = state::record_council_deliberation(s)) {
        state::close_council_task(s, state::CouncilTaskStatus::Failed, "outcome_persistence_failed",
                                  *err);
        c.error = *err;
    }
    panels::load_recent_sessions(s.panels);
    return AppTask::none();
}

AppTask arm(AppState& s, ce::Failed e) {
    auto& c = s.council;
    c.calls_used = e.calls_used;
    state::close_council_task(s, state::CouncilTaskStatus::Failed, "council_failed", e.text);
    c.running = false;
    c.cancel.reset();
    c.error = std::move(e.text);
    return AppTask::none();
}

AppTask arm(AppState& s, ce::Phase e) {
    council_update(s.council, std::move(e));
    return AppTask::none();
}

AppTask arm(AppState& s, ce::Seat e) {
    council_update(s.council, std::move(e));
    return AppTask::none();
}

AppTask arm(AppState& s, ce::Position e) {
    council_update(s.council, std::move(e));
    return AppTask::none();
}

AppTask arm(AppState& s, ce::Agreement e) {
    council_update(s.council, std::move(e));
    return AppTask::none();
}

}  // namespace event_arms

constexpr auto kEventArms =
    [](AppState& s, auto&& e) -> decltype(event_arms::arm(s, std::forward<decltype(e)>(e))) {
    return event_arms::arm(s, std::forward<decltype(e)>(e));
};

}  // namespace

AppTask arm(AppState& s, msg::NewCouncilSession m) {
    state::cancel_ai_request(s, false);
    state::close_council_task(
        s, state::CouncilTaskStatus::Cancelled, "new_session",
        state::tr({"Deliberação encerrada para abrir uma nova sessão",
                   "Deliberation ended to open a new session", "为开启新会话已结束审议"}));
    take_and_trigger_council_cancel(s);
    s.council.running = false;
    s.transcript.clear();
    s.session_id.reset();
    s.pending_message_id.reset();
    s.notice.reset();
    s.composer_text.clear();
    s.pending_attachment.reset();
    s.last_attachment.reset();
    AppTask out = state::save_council_draft_text(s);
    s.last_context_plan.reset();
    s.last_metrics.reset();
    s.last_load_progress.reset();
    if (m.mode) s.council_mode = *m.mode;
    if (s.screen != Screen::Council) state::switch_screen(s, Screen::Council);
    return out;
}

AppTask arm(AppState& s, msg::CouncilSeatModelChanged m) {
    if (m.seat >= s.council.seat_brain_ids.size()) return AppTask::none();
    bool offered = false;
    for (const auto& o : s.council.brain_options) offered = offered || o.id == m.brain_id;
    if (!offered) return AppTask::none();
    s.council.seat_brain_ids[m.seat] = m.brain_id;
    return state::save_council_seat_model(s, m.seat, m.brain_id);
}

AppTask arm(AppState& s, msg::CouncilResetSeatModels) {
    auto credentials = s.credentials;
    credentials.custom_brains = s.panels.custom_brains;
    const auto defaults = state::default_council_seat_brains(
        state::build_brain_catalog(credentials, s.panels.synced_model_lists));
    AppTask out;
    for (size_t seat = 0; seat < defaults.size(); ++seat) {
        s.council.seat_brain_ids[seat] = defaults[seat];
        out.and_then(state::save_council_seat_model(s, seat, defaults[seat]));
    }
    return out;
}

AppTask arm(AppState& s, msg::CouncilRecall m) {
    s.recalled_memory_count = m.count;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilStart m) {
    return state::start_council_deliberation(s, std::move(m.addendum));
}

AppTask arm(AppState& s, msg::CouncilCancel) {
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

AppTask arm(AppState& s, msg::CouncilEvt m) {
    // A cancelled or earlier run may still be sending: only the running run's events count.
    if (!state::council_event_is_current(s, m.event)) return AppTask::none();
    return kit::dispatch(s, std::move(m.event), kEventArms);
}

AppTask arm(AppState& s, msg::CouncilBriefChanged m) {
    council_update(s.council, std::move(m));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilClearResearch m) {
    council_update(s.council, m);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilObjectionToggle m) {
    council_update(s.council, m);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilObjectionChanged m) {
    council_update(s.council, std::move(m));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilDiscard m) {
    council_update(s.council, m);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilApprove) {
    return state::promote_approved_plan_task(s);
}

AppTask arm(AppState& s, msg::CouncilPlanPromoted m) {
    state::plan_promoted(s, m);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilResend) {
    const std::string objection(text::trim_white_space(s.council.objection));
    if (objection.empty()) return AppTask::none();
    std::string text =
        objection +
        "\n\n(CONSENSO REPROVADO PELO OPERADOR — resumo do relatório anterior para referência:)\n" +
        std::string(tarnvik::text::first_scalars(s.council.report.value_or(std::string()), 1200));
    return state::start_council_deliberation(s, std::move(text));
}

AppTask arm(AppState& s, msg::CopyCouncilReport) {
    if (!s.council.report) return AppTask::none();
    return copy_to_clipboard_task(s.services, *s.council.report);
}

AppTask arm(AppState& s, msg::CopyCouncilEntry m) {
    if (m.index >= s.council.entries.size()) return AppTask::none();
    return copy_to_clipboard_task(s.services,
                                  state::strip_think_blocks(s.council.entries[m.index].content));
}

AppTask arm(AppState& s, msg::CommissionScriptorium m) {
    std::string question =
        "Pesquise evidências, contradições e riscos para este brief do Council Tarnvik:\n" +
        m.brief;
    if (s.council.report) {
        question += "\n\nValide também este consenso preliminar do Council:\n" +
                    std::string(text::first_scalars(*s.council.report, 4000));
    }
    components::scriptoriumpanel::scriptorium_panel_load_brief(
        s.scriptorium_panel, std::move(question), s.council.session_id, s.council.task_id);
    s.council_mode = state::CouncilMode::Scriptorium;
    state::switch_screen(s, Screen::Council);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ScriptoriumPanel m) {
    if (std::holds_alternative<state::scriptorium_msg::SendBundleToCouncil>(m.inner.v)) {
        if (!s.scriptorium_panel.bundle) return AppTask::none();
        const state::ResearchBundle bundle = *s.scriptorium_panel.bundle;
        if (text::is_blank(s.council.brief)) s.council.brief = bundle.question.raw_prompt;
        s.council.evidence =
            state::CouncilEvidence{bundle.id, bundle.artifact_markdown, bundle.job_id};
        s.council.error.reset();
        s.council_mode = state::CouncilMode::Council;
        state::switch_screen(s, Screen::Council);
        return AppTask::none();
    }
    auto task = components::scriptoriumpanel::update_scriptorium_panel(
        s.scriptorium_panel, std::move(m.inner), s.scriptorium_worker);
    AppTask out = std::move(task).map([](state::ScriptoriumPanelMessage p) -> state::Message {
        return msg::ScriptoriumPanel{std::move(p)};
    });
    out.and_then(state::finish_deferred_rearm(s));
    return out;
}

AppTask arm(AppState& s, msg::CouncilMemoryRecalled m) {
    if (s.council.running && s.council.task_id == m.run_id) s.council.memory_count = m.count;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ScriptoriumWorkerRebuilt m) {
    state::worker_rebuilt(s, m.seq, std::move(m.result));
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ScriptoriumWorkerReady m) {
    if (!m.result.has_value()) {
        log::error(state::kAppTarget, "Scriptorium indisponível durante a inicialização",
                   {log::display("error", m.result.error())});
        return AppTask::none();
    }
    if (s.scriptorium_worker) {
        log::debug(state::kAppTarget, "ignored stale Scriptorium worker initialization");
        return AppTask::none();
    }
    s.scriptorium_worker = std::move(m.result).value();
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
