// Recording a finished council run (one transaction: the 'conclave' session, the run
// rows, the cost row and the ledger outcome) and closing a run's task any other way.
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/council_runs.hpp"
#include "db/ledger.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "db/transaction.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/common/language.hpp"
#include "ui/state/council.hpp"
#include "ui/state/council_ledger.hpp"
#include "ui/state/council_record.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::state {
namespace {

namespace ag = db::agentic;

// Writes the end of a council run to the database. A run with a report is turned into a plain
// record, stored as session, messages, run rows and a cost event, and its task is finished with
// hashes of the record and the report, all in one transaction. A run that ends otherwise has its
// task closed with a status, a reason and whatever usage was gathered. Both paths read the council
// state left by the launch, above all its task id and brief, and take the lineage depth, start
// time and duration limit from the task's snapshot.
uint32_t capped_u32(uint64_t v, uint64_t cap) {
    return static_cast<uint32_t>(std::min(v, cap));
}

// Queued, running and waiting for approval are the states that can still take an outcome here;
// close_council_task leaves a task in any other state alone.
bool is_open(ag::TaskStatus st) {
    return st == ag::TaskStatus::Queued || st == ag::TaskStatus::Running ||
           st == ag::TaskStatus::WaitingApproval;
}

}  // namespace

// The limit is the ledger's own constant, so an error text shortened here stays in step with what
// an outcome accepts.
std::string ledger_error_text(std::string_view detail) {
    return std::string(text::cut_to_bytes(detail, ag::kMaxOutcomeErrorBytes));
}

uint64_t elapsed_ms_since(int64_t unix_seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Seconds above a thousandth of the int64_t maximum would overflow when multiplied, so they
    // become the maximum instead. That lies after now, and the result is 0.
    const int64_t from = unix_seconds > std::numeric_limits<int64_t>::max() / 1000
                             ? std::numeric_limits<int64_t>::max()
                             : unix_seconds * 1000;
    return now > from ? static_cast<uint64_t>(now - from) : 0;
}

// Writes a float in one fixed style for the hashed record: a plain decimal with at least one
// fractional digit for exponents from -6 to 12, scientific outside that range, and "null" for
// infinity or NaN, which JSON cannot express. Changing this style changes the record's hash.
std::string format_f32(float v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // The shortest digits that read back as the same float, in scientific form first.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    std::string sci(buf, end);
    // The sign is set aside so that the digit positions below count from the first digit; negative
    // zero keeps its sign and becomes "-0.0".
    const bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const size_t e = sci.find('e');
    std::string digits = sci.substr(0, e);
    // Without the point, the digits and the exponent describe the value fully: 66.7 arrives as
    // "6.67e+01" and becomes "667" with exponent 1.
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    int exp = std::stoi(sci.substr(e + 1));
    std::string out = negative ? "-" : "";
    if (exp >= -6 && exp <= 12) {
        // Zeros fill the gap after the point: 0.05 has digits "5" and exponent -2, so one zero
        // goes in between.
        if (exp < 0) {
            out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else {
            // The number of digits before the point. For 66.7 it is 2, which splits "667" into
            // "66" and "7"; for 100 it is 3, so "1" is padded to "100" and ".0" is added.
            const size_t int_len = static_cast<size_t>(exp) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        }
        return out;
    }
    // Outside the plain range the exponent is written without padding, and a single digit gets no
    // point: "1e-7", "1.5e+13".
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return out;
}

// Builds the record's JSON by hand in a fixed key order, since the ledger evidence stores a hash
// of this exact text. A reordered key, an added space or a new field gives a different hash for
// the same run.
std::string council_run_record_json(const CouncilRunRecord& r) {
    std::string o = "{\"session_id\":";
    ag::append_json_string(o, r.session_id);
    o += ",\"status\":";
    ag::append_json_string(o, r.status);
    o += ",\"final_pct\":" + format_f32(r.final_pct);
    o += ",\"valid_votes\":" + std::to_string(r.valid_votes);
    o += ",\"required_votes\":" + std::to_string(r.required_votes);
    o += ",\"distinct_brains\":" + std::to_string(r.distinct_brains);
    o += ",\"entries\":[";
    for (size_t i = 0; i < r.entries.size(); ++i) {
        const auto& e = r.entries[i];
        if (i) o += ',';
        o += "{\"round\":" + std::to_string(e.round) + ",\"role\":";
        ag::append_json_string(o, e.role);
        o += ",\"brain_id\":";
        ag::append_json_string(o, e.brain_id);
        o += ",\"model\":";
        ag::append_json_string(o, e.model);
        o += ",\"content\":";
        ag::append_json_string(o, e.content);
        // A missing vote is written as null, and so is one that is not finite, through format_f32.
        o += ",\"vote\":" + (e.vote ? format_f32(*e.vote) : std::string("null")) + "}";
    }
    o += "],\"rounds\":[";
    for (size_t i = 0; i < r.rounds.size(); ++i) {
        const auto& a = r.rounds[i];
        if (i) o += ',';
        o += "{\"round\":" + std::to_string(a.round) + ",\"pct\":" + format_f32(a.pct) +
             ",\"valid_votes\":" + std::to_string(a.valid_votes) +
             ",\"required_votes\":" + std::to_string(a.required_votes) +
             ",\"distinct_brains\":" + std::to_string(a.distinct_brains) +
             ",\"reached\":" + (a.reached ? "true" : "false") + "}";
    }
    o += "]}";
    return o;
}

// Copies the record into the database row type. Floats are widened to double, so a vote of 0.1 is
// handed over as about 0.100000001, while the JSON text shows 0.1.
db::DbStatus save_council_run(db::DbConn& conn, const CouncilRunRecord& r) {
    db::CouncilRunRow row;
    row.session_id = r.session_id;
    row.status = r.status;
    row.final_pct = static_cast<double>(r.final_pct);
    row.valid_votes = static_cast<int64_t>(r.valid_votes);
    row.required_votes = static_cast<int64_t>(r.required_votes);
    row.distinct_brains = static_cast<int64_t>(r.distinct_brains);
    row.entries.reserve(r.entries.size());
    for (const auto& e : r.entries) {
        // An absent vote stays absent in the row, which keeps it apart from a vote of 0.
        std::optional<double> vote;
        if (e.vote) vote = static_cast<double>(*e.vote);
        row.entries.push_back(
            {static_cast<int64_t>(e.round), e.role, e.brain_id, e.model, e.content, vote});
    }
    row.rounds.reserve(r.rounds.size());
    for (const auto& a : r.rounds) {
        row.rounds.push_back({static_cast<int64_t>(a.round), static_cast<double>(a.pct),
                              static_cast<int64_t>(a.valid_votes),
                              static_cast<int64_t>(a.required_votes),
                              static_cast<int64_t>(a.distinct_brains), a.reached});
    }
    return db::save_council_run(conn, row);
}

// Returns nullopt on success and the failure text otherwise. It needs a report, a task id and a
// pool, checked in that order before a connection is taken. On failure c.session_id is left
// unchanged.
std::optional<std::string> record_council_deliberation(AppState& s) {
    auto& c = s.council;
    if (!c.report)
        return std::string(tr({"Council encerrou sem relatório", "Council ended without a report",
                               "议会结束但未产出报告"}));
    if (!c.task_id) return std::string("relatório sem TaskContract");
    if (!s.pool) return std::string("ledger SQLite indisponível");
    const runtime::GuiAllow allow_gui("the finished run's rows");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return conn.error().display();
    auto& ledger = *conn;
    // One transaction: a failure anywhere keeps none of the run's rows.
    auto recorded = db::in_transaction(*conn, [&]() -> Result<std::string, std::string> {
        const std::string& brief = c.run_brief;
        const std::string full_title = "Council: " + brief;
        // The title keeps 60 characters, "Council: " included, so at most 51 come from the brief.
        // A longer text gets an ellipsis as a 61st character, and counting scalars avoids cutting
        // one in half.
        std::string title(text::first_scalars(full_title, 60));
        if (text::count_scalars(full_title) > 60) title += "…";
        auto session = db::insert_session(*conn, title, "conclave");
        if (!session) return Err(session.error().display());
        const std::string session_id = *session;
        if (auto m = db::insert_message(*conn, session_id, "user", std::nullopt, brief); !m)
            return Err(m.error().display());
        if (auto m = db::insert_message(*conn, session_id, "advisor", "council", *c.report); !m)
            return Err(m.error().display());

        const AgreementSummary summary = c.report_summary.value_or(AgreementSummary{});
        CouncilRunRecord record;
        // The new session's id links the run rows, the telemetry event, the evidence and the
        // artifact, so the session has to be inserted before them.
        record.session_id = session_id;
        record.status = summary.reached ? "consensus" : "unresolved";
        record.final_pct = summary.pct;
        record.valid_votes = summary.valid_votes;
        record.required_votes = summary.required_votes;
        record.distinct_brains = summary.distinct_brains;
        for (const auto& e : c.entries)
            record.entries.push_back({e.round, e.role, e.brain_id, e.model, e.content, e.vote});
        record.rounds = c.agreements;
        if (auto saved = save_council_run(*conn, record); !saved)
            return Err(saved.error().display());

        // An estimate, not a measured count: one token per four characters of the report and all
        // entries, and at least 1. A report of 2000 characters with entries of 6000 gives 2000
        // tokens.
        uint64_t chars = text::count_scalars(*c.report);
        for (const auto& e : c.entries) chars += text::count_scalars(e.content);
        const uint64_t tokens = std::max<uint64_t>(chars / 4, 1);
        nlohmann::json payload{
            {"agreement_pct", std::isfinite(summary.pct)
                                  ? nlohmann::json(static_cast<double>(summary.pct))
                                  : nlohmann::json(nullptr)},
            {"consensus_reached", summary.reached},
            {"distinct_brains", summary.distinct_brains},
            {"kind", "council"},
            {"scriptorium_bundle_id",
             c.evidence ? nlohmann::json(c.evidence->bundle_id) : nlohmann::json(nullptr)},
            {"session_id", session_id},
            {"valid_votes", summary.valid_votes}};
        auto payload_text = ag::write_free_form(payload);
        if (!payload_text) return Err(payload_text.error().message);
        namespace te = telemetry::event;
        // The event takes a 32-bit signed count, so the estimate is capped at that type's maximum
        // before the cast. The outcome below uses the uncapped value.
        auto ev = te::new_telemetry_event(
            "cost", "council-mesh",
            static_cast<int32_t>(std::min<uint64_t>(tokens, std::numeric_limits<int32_t>::max())),
            *payload_text, "council.deliberation", session_id);
        ev = te::telemetry_with_provider(std::move(ev), "council-mesh");
        ev = te::telemetry_with_prompt_version(std::move(ev), "council-v1");
        ev = te::telemetry_with_stop_reason(
            std::move(ev), summary.reached ? "quorum_reached" : "quorum_unresolved");
        ev = te::telemetry_with_guardrail_status(std::move(ev),
                                                 summary.reached ? "passed" : "blocked");
        ev = te::telemetry_with_status(std::move(ev), summary.reached ? "completed" : "unresolved");
        if (auto t = db::insert_telemetry_event(*conn, ev); !t)
            return Err(t.error().display_chain());

        // Made from the same record that was saved above, so the evidence hash and the run rows
        // describe the same content.
        const std::string record_json = council_run_record_json(record);
        auto snap = ag::load_task_snapshot(ledger, *c.task_id);
        if (!snap) return Err(snap.error().display());
        ag::TaskOutcomeDraft draft;
        draft.status = summary.reached ? ag::TaskStatus::Succeeded : ag::TaskStatus::Unresolved;
        draft.stop_reason = summary.reached ? "quorum_reached" : "quorum_unresolved";
        draft.evidence.push_back({ag::EvidenceKind::CouncilTrace, session_id,
                                  ag::sha256_hex_of_string(record_json), true,
                                  "council_runs:" + session_id});
        draft.artifacts.push_back({"report-" + session_id, ag::sha256_hex_of_string(*c.report),
                                   "text/markdown", "sqlite:messages/" + session_id + "/council"});
        // Every model call the engine made, failed chair attempts included.
        draft.usage.model_calls = capped_u32(c.calls_used, 4294967295u);
        draft.usage.output_tokens = tokens;
        // Two steps are added to the number of rounds recorded. The cap is 2 below the uint32_t
        // maximum so that the addition cannot wrap.
        draft.usage.steps = capped_u32(c.agreements.size(), 4294967293u) + 2;
        draft.usage.peak_parallelism = 4;
        draft.usage.depth = snap->lineage_depth;
        // The duration is limited to what the contract allows, so a run of 605000 ms under a limit
        // of 600000 is recorded as 600000. A task without a start time counts as 0.
        draft.duration_ms = std::min(snap->started_at ? elapsed_ms_since(*snap->started_at) : 0,
                                     snap->contract.constraints.max_duration_ms);
        // The variant for an open transaction is used because in_transaction already holds one on
        // this connection; close_council_task, which opens none, calls finish_task.
        if (auto f = ag::finish_task_in_tx(ledger, *c.task_id, std::move(draft)); !f)
            return Err(f.error().display());
        // The task's event chain is read back before the transaction ends, so a chain that cannot
        // be loaded makes the whole recording fail.
        if (auto chain = ag::load_event_chain(ledger, *c.task_id); !chain)
            return Err(chain.error().display());
        return session_id;
    });
    if (!recorded) return std::move(recorded).error();
    // Assigned only after the transaction has succeeded, so the state does not point at a session
    // that was rolled back.
    c.session_id = std::move(*recorded);
    return std::nullopt;
}

// Reports nothing to its caller: without a pool, a task id, a connection or an open task it simply
// returns, and a failed write is logged. Calling it for a task that already has its outcome
// changes nothing.
void close_council_task(AppState& s, CouncilTaskStatus status, std::string_view stop_reason,
                        std::string_view detail) {
    const auto& c = s.council;
    if (!s.pool || !c.task_id) return;
    const runtime::GuiAllow allow_gui("the closed run's ledger row");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto& ledger = *conn;
    auto snap = ag::load_task_snapshot(ledger, *c.task_id);
    if (!snap || !is_open(snap->status)) return;
    ag::TaskOutcomeDraft draft;
    draft.status =
        status == CouncilTaskStatus::Cancelled ? ag::TaskStatus::Cancelled : ag::TaskStatus::Failed;
    draft.stop_reason = std::string(stop_reason);
    draft.error = ledger_error_text(detail);
    // The larger of the two counts is taken, so the usage is not below the number of entries
    // received even when calls_used lags behind.
    draft.usage.model_calls =
        capped_u32(std::max<uint64_t>(c.calls_used, c.entries.size()), 4294967295u);
    // The division is done per entry and rounds down each time: two entries of 7 characters add 1
    // each, 2 in total, where dividing their sum would give 3.
    for (const auto& e : c.entries) draft.usage.output_tokens += text::count_scalars(e.content) / 4;
    draft.usage.steps = capped_u32(c.agreements.size(), 4294967295u);
    draft.usage.peak_parallelism = 4;
    draft.usage.depth = snap->lineage_depth;
    draft.duration_ms = std::min(snap->started_at ? elapsed_ms_since(*snap->started_at) : 0,
                                 snap->contract.constraints.max_duration_ms);
    if (auto f = ag::finish_task(ledger, *c.task_id, std::move(draft)); !f) {
        log::error(kAppTarget, "failed to close Council task in agentic ledger",
                   {log::display("task_id", *c.task_id),
                    log::display("ledger_error", f.error().display())});
    }
}

}  // namespace tarnvik::ui::state
