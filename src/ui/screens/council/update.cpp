// The council screen's update: the dispatch over its messages and their arms.
#include "ui/screens/council/update.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ai/council/seats.hpp"
#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/council/jobs.hpp"

namespace tarnvik::ui::council {
namespace {

namespace cm = council::council_msg;
namespace ce = common::council_event;
namespace dc = db::council;
using common::Tr;
using common::UiText;
using council::CouncilState;
using Update = CouncilUpdate;

const Tr kLaunchRefused{"O control plane recusou a deliberação antes de chamar modelos:",
                        "The control plane refused the deliberation before calling models:",
                        "控制面在调用模型前拒绝了本次审议："};

const Tr kApprovalUnderWay{"A aprovação do relatório ainda está em andamento: aguarde o resultado.",
                           "The report's approval is still under way: wait for its outcome.",
                           "报告的审批仍在进行中：请等待结果。"};

const Tr kNewRunOpening{
    "Aprovação recusada: uma nova deliberação está sendo aberta e substituirá este relatório.",
    "Approval refused: a new deliberation is being opened and will replace this report.",
    "审批被拒绝：新的审议正在开启，将取代此报告。"};

// An approval waits for the run's recording or its promotion runs: its outcome belongs to the
// report shown, so that report stays (no new run, no discard) until it is told.
bool approval_under_way(const CouncilState& c) {
    return c.approve_pending || c.promoting;
}

// A new convocation's task is being opened: once open, its run replaces the report shown, so
// an approval of that report could never be told. One stopped meanwhile replaces nothing.
bool new_run_opening(const CouncilState& c) {
    return c.launch && !c.launch->stopped;
}

// The seat pickers by the names the composition card gives them (its title and the seat's
// stored name, which it shows in every language).
constexpr std::array<Tr, 4> kSeatPickers{{
    {"COMPOSIÇÃO LIVRE · Arquiteto", "FREE COMPOSITION · Arquiteto", "自由组合 · Arquiteto"},
    {"COMPOSIÇÃO LIVRE · Cético", "FREE COMPOSITION · Cético", "自由组合 · Cético"},
    {"COMPOSIÇÃO LIVRE · Visionário", "FREE COMPOSITION · Visionário", "自由组合 · Visionário"},
    {"COMPOSIÇÃO LIVRE · Pragmático", "FREE COMPOSITION · Pragmático", "自由组合 · Pragmático"},
}};

// The seat shows `brain_id` and saves it in a job; without a database it is only shown.
Update choose_seat_brain(CouncilState& c, const CouncilContext& ctx, size_t seat,
                         std::string brain_id) {
    std::string shown = std::exchange(c.seat_brain_ids[seat], brain_id);
    auto& writes = c.seat_writes[seat];
    if (writes.picker.running == 0) writes.saved = c.saved_seat_ids[seat];
    c.saved_seat_ids[seat] = brain_id;
    if (!ctx.pool) return Update::none();
    const uint64_t ticket = common::control_write_started(writes.picker, std::move(shown));
    return seat_model_job(*ctx.pool, runtime::take_shared_place(*c.seat_lane), seat,
                          std::move(brain_id), ticket);
}

void take_and_trigger_cancel(CouncilState& c) {
    if (auto handle = std::exchange(c.cancel, std::nullopt)) runtime::trigger_cancel(*handle);
}

// The close of the current run's task with what the run has done so far.
dc::RunClose run_close(const CouncilState& c, dc::RunEnd status, std::string_view stop_reason,
                       std::string_view detail) {
    dc::RunClose close{c.task_id.value_or(std::string()),
                       status,
                       std::string(stop_reason),
                       std::string(detail),
                       c.calls_used,
                       {},
                       c.agreements.size()};
    for (const auto& e : c.entries) close.entry_texts.push_back(e.content);
    return close;
}

// Closes the current run's task, after its recording when one is running.
CouncilTask close_task(CouncilState& c, const CouncilContext& ctx, dc::RunEnd status,
                       std::string_view stop_reason, std::string_view detail) {
    if (!ctx.pool || !c.task_id) return CouncilTask::none();
    auto close = run_close(c, status, stop_reason, detail);
    if (c.recording == c.task_id) {
        c.queued_closes.push_back(std::move(close));
        return CouncilTask::none();
    }
    return close_job(*ctx.pool, std::move(close));
}

std::optional<ai::BrainEntry> find_brain(const std::vector<ai::BrainEntry>& catalogue,
                                         std::string_view id) {
    for (const auto& e : catalogue)
        if (e.id == id) return e;
    return std::nullopt;
}

// Whether a seat's brain may be one whose key is not read yet: its saved brain is not in the
// catalogue, or no brain was found for it at all.
bool seats_wait_for_keys(const CouncilState& c, const std::vector<ai::BrainEntry>& catalogue,
                         size_t seats_found) {
    if (seats_found < c.seat_brain_ids.size()) return true;
    for (const auto& saved : c.saved_seat_ids)
        if (saved && !saved->empty() && !find_brain(catalogue, *saved)) return true;
    return false;
}

// The launch: the seats, then the run's ledger task on the blocking pool; the run starts
// when the task is open (TaskOpened).
Update start(CouncilState& c, std::optional<std::string> addendum, const CouncilContext& ctx) {
    const std::string brief(text::trim_white_space(c.brief));
    if (brief.empty() || c.running || c.launch) return Update::none();
    if (approval_under_way(c)) {
        c.error = UiText(kApprovalUnderWay);
        return Update::none();
    }
    const auto catalogue = ctx.catalogue();
    refresh_seat_brains(c, catalogue);
    std::vector<ai::BrainEntry> seats;
    for (const auto& id : c.seat_brain_ids)
        if (auto e = find_brain(catalogue, id)) seats.push_back(std::move(*e));
    // Until the keys are read, a seat off its saved brain would run on another brain than the
    // operator chose: the press says the keys are being read and starts nothing, as a chat
    // send to such a brain does.
    if (ctx.keys && !ctx.keys->read() && seats_wait_for_keys(c, catalogue, seats.size())) {
        c.error = common::keys_state_text(*ctx.keys);
        return Update::none();
    }
    if (seats.size() < 4) {
        c.error = UiText(Tr{"Escolha um modelo disponível para cada assento do Conselho.",
                            "Choose an available model for each Council seat.",
                            "请为每个议会席位选择可用模型。"});
        return Update::none();
    }
    if (!ctx.pool) {
        c.error = UiText(kLaunchRefused) + " " + "ledger SQLite indisponível";
        return Update::none();
    }
    const auto budget = ai::council::council_budget_from_env();
    dc::RunOpening opening;
    if (c.evidence && c.evidence->source_task_id)
        opening.parent = c.evidence->source_task_id;
    else if (addendum && c.task_id)
        opening.parent = c.task_id;
    opening.task_id = "task-" + new_uuid_v4();
    opening.brief = brief;
    for (const auto& b : seats)
        opening.seats.push_back({b.id, ai::council::seat_brain_is_local(b)});
    opening.max_cost_usd = council_max_cost_usd();
    opening.max_duration_s = budget.max_duration.count();
    opening.max_calls = budget.max_calls;
    if (c.evidence)
        opening.evidence =
            dc::RunEvidence{c.evidence->bundle_id, c.evidence->text, c.evidence->source_task_id};
    c.launch = council::CouncilLaunch{opening.task_id,     brief,       std::move(seats), budget,
                                      std::move(addendum), std::nullopt};
    return open_task_job(*ctx.pool, std::move(opening));
}

// The run's task is open: the run starts, its deliberation on the I/O pool.
Update task_opened(CouncilState& c, cm::TaskOpened m, const CouncilContext& ctx) {
    if (!c.launch || c.launch->task_id != m.task_id) return Update::none();
    council::CouncilLaunch launch = std::move(*c.launch);
    c.launch.reset();
    if (m.failure) {
        c.error = UiText(kLaunchRefused) + " " + *m.failure;
        return Update::none();
    }
    if (launch.stopped) {
        // Stopped while its task was being opened: the task closes now, after its opening.
        if (!ctx.pool) return Update::none();
        launch.stopped->task_id = m.task_id;
        return close_job(*ctx.pool, std::move(*launch.stopped));
    }
    c.task_id = m.task_id;
    c.run_brief = launch.brief;
    // The next approval must find this run's session or none, never an earlier run's.
    c.session_id.reset();
    c.seats.clear();
    const auto& defs = ai::council::council_seats();
    for (size_t i = 0; i < launch.seats.size(); ++i) {
        c.seats.push_back({std::string(defs[i].name), ai::council::seat_model_text(launch.seats[i]),
                           std::nullopt, std::nullopt, common::SeatPhase::Waiting, 0});
    }
    c.memory_count = 0;
    c.running = true;
    c.error.reset();
    c.report.reset();
    c.report_summary.reset();
    c.approved.reset();
    c.approve_pending = false;
    c.objection_open = false;
    c.entries.clear();
    c.agreements.clear();
    c.calls_used = 0;
    c.phase = std::string(
        common::tr({"Convocando o conselho…", "Convening the council…", "正在召集议会…"}));
    c.cancel = runtime::new_cancel_handle();

    ai::council::CouncilRequest request;
    request.run_id = m.task_id;
    request.routes = std::move(launch.seats);
    request.brief = launch.brief;
    request.addendum = std::move(launch.addendum);
    request.budget = launch.budget;
    request.cancel = *c.cancel;
    return deliberation_job(std::move(request), ctx.pool, evidence_block(c), ctx.sink);
}

// The report of the running run: shown at once, recorded on the blocking pool.
Update report_arrived(CouncilState& c, ce::Report e, const CouncilContext& ctx) {
    c.running = false;
    c.cancel.reset();
    c.calls_used = e.calls_used;
    c.report_summary = e.summary;
    c.report = std::move(e.content);
    if (!ctx.pool) {
        c.error = std::string("ledger SQLite indisponível");
        Update out;
        out.requests.emplace_back(std::in_place_type<shell::ReloadSessions>);
        return out;
    }
    const common::AgreementSummary summary = c.report_summary.value_or(common::AgreementSummary{});
    dc::FinishedRun run;
    run.task_id = *c.task_id;
    run.brief = c.run_brief;
    run.report = *c.report;
    run.calls_used = c.calls_used;
    if (c.evidence) run.bundle_id = c.evidence->bundle_id;
    run.run.status = summary.reached ? "consensus" : "unresolved";
    run.run.final_pct = static_cast<double>(summary.pct);
    run.run.valid_votes = static_cast<int64_t>(summary.valid_votes);
    run.run.required_votes = static_cast<int64_t>(summary.required_votes);
    run.run.distinct_brains = static_cast<int64_t>(summary.distinct_brains);
    for (const auto& x : c.entries) {
        std::optional<double> vote;
        if (x.vote) vote = static_cast<double>(*x.vote);
        run.run.entries.push_back(
            {static_cast<int64_t>(x.round), x.role, x.brain_id, x.model, x.content, vote});
    }
    for (const auto& a : c.agreements) {
        run.run.rounds.push_back({static_cast<int64_t>(a.round), static_cast<double>(a.pct),
                                  static_cast<int64_t>(a.valid_votes),
                                  static_cast<int64_t>(a.required_votes),
                                  static_cast<int64_t>(a.distinct_brains), a.reached});
    }
    c.recording = c.task_id;
    return record_job(*ctx.pool, std::move(run));
}

// The approval of the report shown: its promotion job, or why it cannot be made.
Update approve(CouncilState& c, const CouncilContext& ctx) {
    c.approve_pending = false;
    if (!c.report) return Update::none();
    if (!c.task_id || !c.session_id || !ctx.pool) {
        c.error = UiText(Tr{"Aprovação recusada: relatório sem ledger durável.",
                            "Approval refused: report without a durable ledger.",
                            "审批被拒绝：报告缺少持久化账本。"});
        return Update::none();
    }
    c.promoting = true;
    return promote_job(*ctx.pool, dc::PlanPromotion{*c.task_id, *c.session_id, c.run_brief,
                                                    *c.report, ctx.workspace});
}

namespace event_arms {

Update arm(CouncilState& c, ce::Phase e, const CouncilContext&) {
    if (!e.text.empty()) c.phase = std::move(e.text);
    return Update::none();
}

Update arm(CouncilState& c, ce::Seat e, const CouncilContext&) {
    auto it = std::find_if(c.seats.begin(), c.seats.end(),
                           [&](const council::SeatStatus& st) { return st.role == e.role; });
    if (it == c.seats.end()) {
        c.seats.push_back({e.role, e.model, e.fallback_from, e.error, e.phase, e.round});
        return Update::none();
    }
    it->model = e.model;
    it->phase = e.phase;
    it->round = e.round;
    it->fallback_from = e.fallback_from;
    // A fallback notice without an error keeps the error the seat already had.
    if (!(e.fallback_from && !e.error)) it->error = e.error;
    return Update::none();
}

Update arm(CouncilState& c, ce::Position e, const CouncilContext&) {
    c.entries.push_back({e.brain_id, e.model, e.content, e.role, e.round, e.vote});
    return Update::none();
}

Update arm(CouncilState& c, ce::Agreement e, const CouncilContext&) {
    c.agreements.push_back(e.summary);
    return Update::none();
}

Update arm(CouncilState& c, ce::Report e, const CouncilContext& ctx) {
    return report_arrived(c, std::move(e), ctx);
}

Update arm(CouncilState& c, ce::Failed e, const CouncilContext& ctx) {
    c.calls_used = e.calls_used;
    Update out = close_task(c, ctx, dc::RunEnd::Failed, "council_failed", e.text);
    c.running = false;
    c.cancel.reset();
    c.error = std::move(e.text);
    return out;
}

}  // namespace event_arms

namespace arms {

Update arm(CouncilState& c, cm::BriefChanged m, const CouncilContext&) {
    c.brief = std::move(m.text);
    return Update::none();
}

Update arm(CouncilState& c, cm::SeatModelChanged m, const CouncilContext& ctx) {
    if (m.seat >= c.seat_brain_ids.size()) return Update::none();
    bool offered = false;
    for (const auto& o : c.brain_options) offered = offered || o.id == m.brain_id;
    if (!offered) return Update::none();
    return choose_seat_brain(c, ctx, m.seat, std::move(m.brain_id));
}

Update arm(CouncilState& c, cm::ResetSeatModels, const CouncilContext& ctx) {
    const auto defaults = ai::council::default_council_seat_brains(ctx.catalogue());
    Update out;
    for (size_t seat = 0; seat < defaults.size() && seat < c.seat_brain_ids.size(); ++seat)
        out.and_then(choose_seat_brain(c, ctx, seat, defaults[seat]));
    return out;
}

// A seat's save reported: a picker whose last save failed shows the stored brain again, and
// the shell's band names the picker and the cause.
Update arm(CouncilState& c, cm::SeatModelStored m, const CouncilContext&) {
    if (m.seat >= c.seat_writes.size()) return Update::none();
    auto& writes = c.seat_writes[m.seat];
    if (!m.error && m.ticket > writes.picker.stored_ticket) writes.saved = m.brain_id;
    if (auto stored = common::control_write_ended(writes.picker, m.ticket, !m.error, m.brain_id)) {
        c.seat_brain_ids[m.seat] = *stored;
        c.saved_seat_ids[m.seat] = writes.saved;
    }
    return Update::none().request(shell::SettingWriteOutcome{
        seat_model_key(m.seat), std::move(m.error), kSeatPickers[m.seat], m.db_code});
}

Update arm(CouncilState& c, cm::ClearResearch, const CouncilContext&) {
    c.evidence.reset();
    return Update::none();
}

Update arm(CouncilState& c, cm::Start m, const CouncilContext& ctx) {
    return start(c, std::move(m.addendum), ctx);
}

Update arm(CouncilState& c, cm::Cancel, const CouncilContext& ctx) {
    Update out =
        end_run(c, ctx, "operator_cancelled",
                common::tr({"Deliberação cancelada pelo operador",
                            "Deliberation cancelled by the operator", "审议已被操作者取消"}));
    c.phase =
        std::string(common::tr({"Deliberação cancelada", "Deliberation cancelled", "审议已取消"}));
    return out;
}

Update arm(CouncilState& c, cm::Event m, const CouncilContext& ctx) {
    // A cancelled or earlier run may still be sending: only the running run's events count.
    if (!council_event_is_current(c, m.event)) return Update::none();
    const auto event_arms =
        [&ctx](CouncilState& s,
               auto&& e) -> decltype(event_arms::arm(s, std::forward<decltype(e)>(e), ctx)) {
        return event_arms::arm(s, std::forward<decltype(e)>(e), ctx);
    };
    return kit::dispatch(c, std::move(m.event), event_arms);
}

Update arm(CouncilState& c, cm::Approve, const CouncilContext& ctx) {
    if (!c.report) return Update::none();
    if (approval_under_way(c)) {
        c.error = UiText(kApprovalUnderWay);
        return Update::none();
    }
    if (new_run_opening(c)) {
        c.error = UiText(kNewRunOpening);
        return Update::none();
    }
    // The run's session is known once it is recorded: a press before that waits for it.
    if (c.recording && c.recording == c.task_id) {
        c.approve_pending = true;
        return Update::none();
    }
    return approve(c, ctx);
}

Update arm(CouncilState& c, cm::ObjectionToggle, const CouncilContext&) {
    c.objection_open = !c.objection_open;
    return Update::none();
}

Update arm(CouncilState& c, cm::ObjectionChanged m, const CouncilContext&) {
    c.objection = std::move(m.text);
    return Update::none();
}

Update arm(CouncilState& c, cm::Resend, const CouncilContext& ctx) {
    const std::string objection(text::trim_white_space(c.objection));
    if (objection.empty()) return Update::none();
    std::string text =
        objection +
        "\n\n(CONSENSO REPROVADO PELO OPERADOR — resumo do relatório anterior para referência:)\n" +
        std::string(text::first_scalars(c.report.value_or(std::string()), 1200));
    return start(c, std::move(text), ctx);
}

Update arm(CouncilState& c, cm::Discard, const CouncilContext&) {
    if (approval_under_way(c)) {
        c.error = UiText(kApprovalUnderWay);
        return Update::none();
    }
    c.report.reset();
    c.report_summary.reset();
    c.objection.clear();
    c.objection_open = false;
    c.approved.reset();
    return Update::none();
}

Update arm(CouncilState& c, cm::CopyEntry m, const CouncilContext&) {
    if (m.index >= c.entries.size()) return Update::none();
    return Update::none().request(shell::Copy{ai::strip_think_blocks(c.entries[m.index].content)});
}

Update arm(CouncilState& c, cm::CopyReport, const CouncilContext&) {
    if (!c.report) return Update::none();
    return Update::none().request(shell::Copy{*c.report});
}

Update arm(CouncilState& c, cm::MemoryRecalled m, const CouncilContext&) {
    if (c.running && c.task_id == m.run_id) c.memory_count = m.count;
    return Update::none();
}

Update arm(CouncilState& c, cm::PlanPromoted m, const CouncilContext&) {
    c.promoting = false;
    // A discard or a new run since the press: the outcome belongs to a report no longer shown.
    if (!c.task_id || *c.task_id != m.task_id || !c.report) return Update::none();
    if (m.approved) {
        c.error.reset();
        c.approved = true;
    } else {
        c.error = m.error;
    }
    return Update::none();
}

Update arm(CouncilState&, cm::OpenBrains, const CouncilContext&) {
    return Update::none().request(shell::Navigate{common::Screen::Brains, std::nullopt});
}

Update arm(CouncilState&, cm::CommissionResearch m, const CouncilContext&) {
    return Update::none().request(shell::CommissionResearch{std::move(m.brief)});
}

Update arm(CouncilState& c, cm::TaskOpened m, const CouncilContext& ctx) {
    return task_opened(c, std::move(m), ctx);
}

// The recording's outcome; the closes of its task asked for meanwhile go now, after it.
Update arm(CouncilState& c, cm::RunRecorded m, const CouncilContext& ctx) {
    if (c.recording == m.task_id) c.recording.reset();
    Update out;
    std::vector<dc::RunClose> waiting;
    for (auto& close : c.queued_closes) {
        if (close.task_id != m.task_id) {
            waiting.push_back(std::move(close));
        } else if (ctx.pool) {
            out.and_then(close_job(*ctx.pool, std::move(close)));
        }
    }
    c.queued_closes = std::move(waiting);
    // The History list shows the recorded run.
    out.requests.emplace_back(std::in_place_type<shell::ReloadSessions>);
    // An earlier run's outcome says nothing about the run shown now.
    if (c.task_id != m.task_id) return out;
    if (m.error) {
        c.error = *m.error;
        c.approve_pending = false;
        return out;
    }
    c.session_id = std::move(m.session_id);
    if (c.approve_pending) out.and_then(approve(c, ctx));
    return out;
}

// The deliberation job's end. Its events, the last included, came through the sink and may
// still be queued behind this message, so nothing of the run is applied here; the end is a
// tick of the window's clock at once (the tick's instant stored, the draft saved when due).
Update arm(CouncilState&, cm::Finished, const CouncilContext&) {
    return Update::none().request(shell::Tick{});
}

}  // namespace arms

}  // namespace

CouncilUpdate council_update(CouncilState& c, council::CouncilMessage m,
                             const CouncilContext& ctx) {
    // Every council message has its overload of `arms::arm`.
    const auto all_arms =
        [&ctx](CouncilState& s,
               auto&& one) -> decltype(arms::arm(s, std::forward<decltype(one)>(one), ctx)) {
        return arms::arm(s, std::forward<decltype(one)>(one), ctx);
    };
    return kit::dispatch(c, std::move(m), all_arms);
}

bool council_event_is_current(const CouncilState& c, const common::CouncilEvent& event) {
    return c.running && c.task_id && event.run_id == *c.task_id;
}

CouncilTask end_run(CouncilState& c, const CouncilContext& ctx, std::string_view stop_reason,
                    std::string_view detail) {
    CouncilTask out;
    if (c.launch) {
        c.launch->stopped = run_close(c, dc::RunEnd::Cancelled, stop_reason, detail);
        c.launch->stopped->calls_used = 0;
        c.launch->stopped->entry_texts.clear();
        c.launch->stopped->rounds = 0;
    } else {
        out = close_task(c, ctx, dc::RunEnd::Cancelled, stop_reason, detail);
    }
    take_and_trigger_cancel(c);
    c.running = false;
    return out;
}

void take_research_evidence(council::CouncilState& c, std::string_view question,
                            council::CouncilEvidence evidence) {
    if (text::is_blank(c.brief)) c.brief = std::string(question);
    c.evidence = std::move(evidence);
    c.error.reset();
}

}  // namespace tarnvik::ui::council
