/*
 * Keeps the task of a council run in the agentic ledger in step with the run itself, from its
 * opening to its outcome. open_run_task creates and starts the task and asks for the capabilities
 * the run needs; after that, record_run stores the result and finishes the task in one
 * transaction, or close_run_task ends it as failed or cancelled. When that transaction fails,
 * record_run falls back on the same closing helper as close_run_task. The three calls share no
 * state here except the task id and the database, and each checks out its own pool connection.
 * Failures travel as display text.
 */
#include "db/council/ledger.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/council/run_record.hpp"
#include "db/ledger.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "db/transaction.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "telemetry/event/telemetry_event.hpp"

namespace tarnvik::db::council {
namespace {

namespace ag = db::agentic;
constexpr std::string_view kTarget = log::targets::kUiApp;

// The cast keeps the value only while `cap` itself fits in 32 bits, so callers must pass a cap no
// larger than 4294967295.
uint32_t capped_u32(uint64_t v, uint64_t cap) {
    return static_cast<uint32_t>(std::min(v, cap));
}

// The states in which close_on still finishes a task; in any other state it leaves the task alone.
bool is_open(ag::TaskStatus st) {
    return st == ag::TaskStatus::Queued || st == ag::TaskStatus::Running ||
           st == ag::TaskStatus::WaitingApproval;
}

// Stops at the largest uint64_t instead of wrapping. The zero test comes first because `a` is the
// divisor in the overflow test.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// The task, its start, the capability requests and the hand-off. Returns the failure text;
// `started` tells whether the task was started.
std::optional<std::string> open_on(DbConn& ledger, RunOpening& o, bool& started) {
    // A parent the ledger doesn't know is dropped and the task is created without one. Any other
    // load error ends the opening before a task exists.
    if (o.parent) {
        auto snap = ag::load_task_snapshot(ledger, *o.parent);
        if (!snap) {
            if (snap.error().kind() != ag::AgenticError::Kind::TaskNotFound)
                return snap.error().display();
            log::info(kTarget, "legacy handoff has no agentic parent task",
                      {log::display("parent_task_id", *o.parent)});
            o.parent.reset();
        }
    }
    ag::TaskConstraints k;
    // Seats may share a brain, but each brain id is listed once, in order of first appearance:
    // seats A, B, A give A, B.
    for (const auto& b : o.seats) {
        bool seen = false;
        for (const auto& m : k.allowed_models) seen = seen || m == b.brain_id;
        if (!seen) k.allowed_models.push_back(b.brain_id);
    }
    k.allowed_capabilities = {"zuveza.trust_aware_recall", "council.advisory"};
    k.max_cost_usd = o.max_cost_usd;
    // Seconds become milliseconds, with a negative limit taken as 0: 90 gives 90000. This value
    // later also caps the duration reported in the outcome.
    k.max_duration_ms =
        saturating_mul(static_cast<uint64_t>(std::max<int64_t>(o.max_duration_s, 0)), 1000);
    k.max_model_calls = static_cast<uint32_t>(
        std::min<uint64_t>(o.max_calls, std::numeric_limits<uint32_t>::max()));
    // Tests for overflow before adding 4, then caps the sum at 1024: 20 calls allow 24 steps, 2000
    // calls allow 1024.
    const uint64_t steps = o.max_calls > std::numeric_limits<uint64_t>::max() - 4
                               ? std::numeric_limits<uint64_t>::max()
                               : o.max_calls + 4;
    k.max_steps = static_cast<uint32_t>(std::min<uint64_t>(steps, 1024));
    k.max_depth = 8;
    k.max_parallelism = 4;
    // A single remote seat is enough to leave LocalOnly. With no seats the flag stays true.
    bool all_local = true;
    for (const auto& b : o.seats) all_local = all_local && b.local;
    k.privacy_mode = all_local ? ag::PrivacyMode::LocalOnly : ag::PrivacyMode::ApprovedProviders;

    auto contract = ag::new_task_contract(o.task_id, o.parent, o.brief, ag::TaskClass::Decision,
                                          ag::RiskLevel::Medium,
                                          {"Quorum, diversidade de brains e limiar são avaliados",
                                           "Relatório preserva dissent e não inventa consenso",
                                           "Trace completo fica ligado ao outcome"},
                                          std::move(k), {ag::EvidenceKind::CouncilTrace});
    if (!contract) return contract.error().display();
    auto plan = ag::plan_with_capability_registry(*contract);
    if (!plan) return plan.error().display();
    if (auto created = ag::create_task(ledger, *contract, *plan); !created)
        return created.error().display();
    if (auto st = ag::start_task(ledger, o.task_id); !st) return st.error().display();
    // Set only once start_task has succeeded. From here on a failure makes open_run_task finish
    // the task as failed; before it, the caller only passes the text on.
    started = true;

    // Records one capability request and returns nothing only when the verdict is Allow. Any other
    // verdict comes back as its reason, so the caller handles a refusal just like a ledger error.
    auto ask = [&](std::string capability, std::string operation, ag::CapabilityEffect effect,
                   nlohmann::json args, std::optional<std::string> model,
                   bool remote) -> std::optional<std::string> {
        auto intent = ag::build_action_intent(std::move(capability), std::move(operation), effect,
                                              args, std::move(model), remote);
        if (!intent) return intent.error().display();
        auto verdict = ag::record_capability_request(ledger, o.task_id, *intent);
        if (!verdict) return verdict.error().display();
        if (verdict->kind != ag::PolicyDecision::Kind::Allow) return verdict->reason;
        return std::nullopt;
    };
    if (auto err = ask("zuveza.trust_aware_recall", "recall", ag::CapabilityEffect::ReadLocal,
                       {{"request_hash", contract->request_hash}}, std::nullopt, false))
        return err;
    // One request per seat, not per distinct brain, so two seats on one brain make two requests.
    // The effect is ReadExternal even for a local seat; the last argument tells local from remote.
    for (const auto& b : o.seats) {
        if (auto err = ask("council.advisory", "deliberate", ag::CapabilityEffect::ReadExternal,
                           {{"brain_id", b.brain_id}, {"request_hash", contract->request_hash}},
                           b.brain_id, !b.local))
            return err;
    }
    // The event carries the hash of the evidence text, not the text itself. A failed append fails
    // the whole opening, although the task has already started.
    if (const auto& ev = o.evidence) {
        nlohmann::json payload{
            {"bundle_id", ev->bundle_id},
            {"content_hash", ag::sha256_hex_of_string(ev->text)},
            {"source", "scriptorium"},
            {"source_task_id",
             ev->source_task_id ? nlohmann::json(*ev->source_task_id) : nlohmann::json(nullptr)}};
        auto appended =
            ag::append_external_event(ledger, o.task_id, ag::OrchestrationEventKind::HandoffCreated,
                                      "council", std::move(payload));
        if (!appended) return appended.error().display();
    }
    return std::nullopt;
}

void close_on(DbConn& ledger, const RunClose& c) {
    // A task that can't be loaded or is no longer open is left as it is, so a late or repeated
    // close doesn't replace an outcome already written.
    auto snap = ag::load_task_snapshot(ledger, c.task_id);
    if (!snap || !is_open(snap->status)) return;
    ag::TaskOutcomeDraft draft;
    draft.status =
        c.status == RunEnd::Cancelled ? ag::TaskStatus::Cancelled : ag::TaskStatus::Failed;
    draft.stop_reason = c.stop_reason;
    draft.error = ledger_error_text(c.detail);
    // Takes the larger of the counted calls and the entries present: 3 calls with 5 entries are
    // reported as 5.
    draft.usage.model_calls =
        capped_u32(std::max<uint64_t>(c.calls_used, c.entry_texts.size()), 4294967295u);
    // An estimate of four characters per token, rounded down for each entry: texts of 7 and 9
    // characters give 1 + 2 = 3.
    for (const auto& e : c.entry_texts) draft.usage.output_tokens += text::count_scalars(e) / 4;
    draft.usage.steps = capped_u32(c.rounds, 4294967295u);
    draft.usage.peak_parallelism = 4;
    draft.usage.depth = snap->lineage_depth;
    // A task without a start time reports 0, and a run that went over its limit reports the limit.
    draft.duration_ms = std::min(snap->started_at ? elapsed_ms_since(*snap->started_at) : 0,
                                 snap->contract.constraints.max_duration_ms);
    if (auto f = ag::finish_task(ledger, c.task_id, std::move(draft)); !f) {
        log::error(kTarget, "failed to close Council task in agentic ledger",
                   {log::display("task_id", c.task_id),
                    log::display("ledger_error", f.error().display())});
    }
}

Result<std::string, std::string> record_on(DbConn& conn, const FinishedRun& f) {
    // The same connection under another name, so the ledger calls below take part in the
    // transaction too.
    auto& ledger = conn;
    // One transaction: a failure anywhere keeps none of the run's rows.
    return db::in_transaction(conn, [&]() -> Result<std::string, std::string> {
        const std::string full_title = "Council: " + f.brief;
        // The prefix takes 9 of the 60 characters, which leaves 51 for the brief. The ellipsis
        // comes on top when something was cut.
        std::string title(text::first_scalars(full_title, 60));
        if (text::count_scalars(full_title) > 60) title += "…";
        auto session = db::insert_session(conn, title, "conclave");
        if (!session) return Err(session.error().display());
        const std::string session_id = *session;
        if (auto m = db::insert_message(conn, session_id, "user", std::nullopt, f.brief); !m)
            return Err(m.error().display());
        if (auto m = db::insert_message(conn, session_id, "advisor", "council", f.report); !m)
            return Err(m.error().display());

        // Copied because the session id exists only now. The record hashed as evidence further
        // down must be this copy, as saved.
        CouncilRunRow record = f.run;
        record.session_id = session_id;
        // Decides the telemetry labels and the task outcome together. Any other status ends the
        // task as Unresolved, not as Failed.
        const bool reached = record.status == "consensus";
        if (auto saved = save_council_run(conn, record); !saved)
            return Err(saved.error().display());

        // Unlike close_on, this adds up all the text before dividing: a report of 400 characters
        // and two entries of 300 give 1000 / 4 = 250. The result is at least 1.
        uint64_t chars = text::count_scalars(f.report);
        for (const auto& e : record.entries) chars += text::count_scalars(e.content);
        const uint64_t tokens = std::max<uint64_t>(chars / 4, 1);
        // JSON has no number for NaN or infinity, so a percentage that isn't finite is written as
        // null.
        nlohmann::json payload{
            {"agreement_pct", std::isfinite(record.final_pct) ? nlohmann::json(record.final_pct)
                                                              : nlohmann::json(nullptr)},
            {"consensus_reached", reached},
            {"distinct_brains", record.distinct_brains},
            {"kind", "council"},
            {"scriptorium_bundle_id",
             f.bundle_id ? nlohmann::json(*f.bundle_id) : nlohmann::json(nullptr)},
            {"session_id", session_id},
            {"valid_votes", record.valid_votes}};
        auto payload_text = ag::write_free_form(payload);
        if (!payload_text) return Err(payload_text.error().message);
        namespace te = telemetry::event;
        auto ev = te::new_telemetry_event(
            "cost", "council-mesh",
            static_cast<int32_t>(std::min<uint64_t>(tokens, std::numeric_limits<int32_t>::max())),
            *payload_text, "council.deliberation", session_id);
        ev = te::telemetry_with_provider(std::move(ev), "council-mesh");
        ev = te::telemetry_with_prompt_version(std::move(ev), "council-v1");
        ev = te::telemetry_with_stop_reason(std::move(ev),
                                            reached ? "quorum_reached" : "quorum_unresolved");
        ev = te::telemetry_with_guardrail_status(std::move(ev), reached ? "passed" : "blocked");
        ev = te::telemetry_with_status(std::move(ev), reached ? "completed" : "unresolved");
        if (auto t = db::insert_telemetry_event(conn, ev); !t) return Err(t.error().display());

        const std::string record_json = council_run_record_json(record);
        auto snap = ag::load_task_snapshot(ledger, f.task_id);
        if (!snap) return Err(snap.error().display());
        ag::TaskOutcomeDraft draft;
        draft.status = reached ? ag::TaskStatus::Succeeded : ag::TaskStatus::Unresolved;
        draft.stop_reason = reached ? "quorum_reached" : "quorum_unresolved";
        draft.evidence.push_back({ag::EvidenceKind::CouncilTrace, session_id,
                                  ag::sha256_hex_of_string(record_json), true,
                                  "council_runs:" + session_id});
        draft.artifacts.push_back({"report-" + session_id, ag::sha256_hex_of_string(f.report),
                                   "text/markdown", "sqlite:messages/" + session_id + "/council"});
        // Every model call the engine made, failed chair attempts included.
        draft.usage.model_calls = capped_u32(f.calls_used, 4294967295u);
        draft.usage.output_tokens = tokens;
        // The cap is 2 below the 32-bit maximum so that adding 2 can't wrap. Three rounds give 5
        // steps.
        draft.usage.steps = capped_u32(record.rounds.size(), 4294967293u) + 2;
        draft.usage.peak_parallelism = 4;
        draft.usage.depth = snap->lineage_depth;
        draft.duration_ms = std::min(snap->started_at ? elapsed_ms_since(*snap->started_at) : 0,
                                     snap->contract.constraints.max_duration_ms);
        // The variant for use inside a transaction already open, so the outcome is kept or undone
        // together with the session, messages and run.
        if (auto fin = ag::finish_task_in_tx(ledger, f.task_id, std::move(draft)); !fin)
            return Err(fin.error().display());
        // The loaded events aren't used, but if the chain can't be read after the finish,
        // everything written above is undone.
        if (auto chain = ag::load_event_chain(ledger, f.task_id); !chain)
            return Err(chain.error().display());
        return session_id;
    });
}

}  // namespace

std::string ledger_error_text(std::string_view detail) {
    return std::string(text::cut_to_bytes(detail, ag::kMaxOutcomeErrorBytes));
}

// Takes seconds and returns milliseconds: a start at 100 with the clock at 102500 ms gives 2500. A
// start in the future, or a clock set back since, gives 0, and a start too large to multiply is
// treated as the future.
uint64_t elapsed_ms_since(int64_t unix_seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const int64_t from = unix_seconds > std::numeric_limits<int64_t>::max() / 1000
                             ? std::numeric_limits<int64_t>::max()
                             : unix_seconds * 1000;
    return now > from ? static_cast<uint64_t>(now - from) : 0;
}

// Returns nothing on success. The opening is taken by value because open_on may clear its parent
// and moves on with the changed copy.
std::optional<std::string> open_run_task(const DbPool& pool, RunOpening opening) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    bool started = false;
    auto failure = open_on(*conn, opening, started);
    if (failure && started) {
        uint8_t depth = 0;
        if (auto snap = ag::load_task_snapshot(*conn, opening.task_id)) depth = snap->lineage_depth;
        ag::TaskOutcomeDraft draft;
        draft.status = ag::TaskStatus::Failed;
        // Used for every failure after the start, whether a refused capability or a ledger error;
        // the error text tells them apart.
        draft.stop_reason = "policy_blocked";
        draft.error = ledger_error_text(*failure);
        draft.usage.depth = depth;
        (void)ag::finish_task(*conn, opening.task_id, std::move(draft));
    }
    return failure;
}

Result<std::string, std::string> record_run(const DbPool& pool, const FinishedRun& run) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    auto recorded = record_on(*conn, run);
    // The failed transaction has left the task open, so it is closed here by a separate write. The
    // caller still gets the original error, whatever comes of the closing.
    if (!recorded) {
        RunClose close{run.task_id,          RunEnd::Failed, "outcome_persistence_failed",
                       recorded.error(),     run.calls_used, {},
                       run.run.rounds.size()};
        for (const auto& e : run.run.entries) close.entry_texts.push_back(e.content);
        close_on(*conn, close);
    }
    return recorded;
}

// Best effort: the caller gets no result, and without a connection the task stays as it is.
void close_run_task(const DbPool& pool, const RunClose& close) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return;
    close_on(*conn, close);
}

}  // namespace tarnvik::db::council
