// Stand-in for the settings panels (see panels.hpp).
#include <utility>

#include "db/brains/brains.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "ui/panels/panels.hpp"

namespace tarnvik::ui::panels {
namespace {

// Keeps the panels' state by consuming one message at a time, and fills its lists from the
// database. panels_update dispatches on the message's type; Bootstrap and Refresh lead to the
// loaders, which run at once on the caller's thread, while a brain test is returned as a task
// whose result comes back as BrainTested. The loaders read through the optional pool in
// PanelsState and do nothing but record the call when there is none. Calls are noted in
// standin_calls in the order they are made.
constexpr std::string_view kRecentSessionsSql =
    "SELECT s.id, COALESCE(s.title, ''), COALESCE(s.session_type, ''), s.created_at, "
    "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id) "
    "FROM sessions s ORDER BY s.created_at DESC, s.rowid DESC LIMIT 50";

constexpr std::string_view kUsageLedgerSql =
    "SELECT event_type, COALESCE(model, '—'), COALESCE(tokens_used, 0), created_at "
    "FROM telemetry_events ORDER BY created_at DESC, rowid DESC LIMIT 100";

}  // namespace

PanelsState build_image_catalog(std::optional<db::DbPool> pool) {
    PanelsState s;
    s.pool = std::move(pool);
    return s;
}

PanelsTask panels_update(PanelsState& s, PanelsMessage m) {
    using namespace state::panels_msg;
    // Recorded before the dispatch, so it precedes the loaders' entries: Bootstrap leaves
    // panels_update, load_recent_sessions, load_usage_ledger, load_custom_brains.
    s.standin_calls.push_back("panels_update");
    return std::visit(
        [&](auto&& x) -> PanelsTask {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Bootstrap>) {
                load_recent_sessions(s);
                load_usage_ledger(s);
                load_custom_brains(s);
            } else if constexpr (std::is_same_v<T, Refresh>) {
                return reload_panel_data(s, x.screen);
            } else if constexpr (std::is_same_v<T, BrainEditOpen>) {
                // Opening always starts from a blank form, so text typed into a form that was open
                // before is discarded.
                BrainForm f;
                f.target = x.kind;
                s.brain_form = std::move(f);
            } else if constexpr (std::is_same_v<T, BrainFormName>) {
                // Edits that arrive when no form is open, for example after a cancel, are dropped;
                // the other field messages follow the same rule.
                if (s.brain_form) s.brain_form->name = std::move(x.text);
            } else if constexpr (std::is_same_v<T, BrainFormUrl>) {
                if (s.brain_form) s.brain_form->base_url = std::move(x.text);
            } else if constexpr (std::is_same_v<T, BrainFormModel>) {
                if (s.brain_form) s.brain_form->model = std::move(x.text);
            } else if constexpr (std::is_same_v<T, BrainFormSecret>) {
                if (s.brain_form) s.brain_form->secret = std::move(x.text);
            } else if constexpr (std::is_same_v<T, BrainFormOauth>) {
                if (s.brain_form) s.brain_form->oauth = x.on;
            } else if constexpr (std::is_same_v<T, BrainFormCancel>) {
                s.brain_form.reset();
            } else if constexpr (std::is_same_v<T, BrainsTabSelected>) {
                s.brains_tab = x.tab;
            } else if constexpr (std::is_same_v<T, BrainTest>) {
                return start_brain_test(s, x.brain_id);
            } else if constexpr (std::is_same_v<T, BrainTested>) {
                // Success is shown as a duration, so a value of 42 becomes "42ms"; a failure
                // stores its text. A new result replaces the earlier one for the same brain.
                s.brain_tests[x.brain_id] = x.result.has_value()
                                                ? std::to_string(x.result.value()) + "ms"
                                                : x.result.error();
            } else if constexpr (std::is_same_v<T, HardwareProbed>) {
                s.hardware = std::move(x.profile);
            }
            // Reached by the branches that do not return a task of their own, and by message types
            // not handled above.
            return PanelsTask::none();
        },
        std::move(m.v));
}

PanelsTask reload_panel_data(PanelsState& s, Screen screen) {
    switch (screen) {
        case Screen::Sessions:
        case Screen::History:
            load_recent_sessions(s);
            break;
        case Screen::Brains:
        case Screen::Profiles:
            load_custom_brains(s);
            break;
        case Screen::CostRollup:
            load_usage_ledger(s);
            break;
        default:
            break;
    }
    // The reload has already happened inside the call, so there is no task to wait for.
    return PanelsTask::none();
}

void load_recent_sessions(PanelsState& s) {
    s.standin_calls.push_back("load_recent_sessions");
    if (!s.pool) return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto st = conn->sqlite().prepare(kRecentSessionsSql);
    if (!st) return;
    // Rows are gathered in a local list and moved into the state only after the last one was read,
    // so a failure halfway never leaves a partial list.
    std::vector<HistorySessionRow> rows;
    for (;;) {
        auto r = st->step();
        if (!r) return;  // a failed read keeps the previous list
        // A step has three outcomes: an error, true for a row, and false for the end of the rows.
        if (!*r) break;
        // The column numbers follow the SELECT list of kRecentSessionsSql and the braces follow
        // the field order of HistorySessionRow; reordering either one means changing this line.
        rows.push_back({st->column_text(0), st->column_text(1), st->column_text(2),
                        st->column_int64(3), st->column_int64(4)});
    }
    s.recent_sessions = std::move(rows);
}

void load_usage_ledger(PanelsState& s) {
    s.standin_calls.push_back("load_usage_ledger");
    if (!s.pool) return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto st = conn->sqlite().prepare(kUsageLedgerSql);
    if (!st) return;
    std::vector<UsageLedgerRow> rows;
    for (;;) {
        auto r = st->step();
        // As with the sessions, a failed read leaves the previous rows in place.
        if (!r) return;
        if (!*r) break;
        rows.push_back(
            {st->column_text(0), st->column_text(1), st->column_int64(2), st->column_int64(3)});
    }
    s.usage_rows = std::move(rows);
}

void load_custom_brains(PanelsState& s) {
    s.standin_calls.push_back("load_custom_brains");
    if (!s.pool) return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto brains = db::brains::list_custom_brains(conn->sqlite());
    if (!brains) {
        // Unlike the other loaders, a failed read empties the list here, while a missing pool or a
        // failed checkout keeps it. Callers must therefore expect an empty list after this call.
        s.custom_brains.clear();
        log::error("tarnvik_ruvuze_lib::ui::panels", "Falha ao carregar brains custom do cofre",
                   {log::display("error", brains.error().display_chain())});
        return;
    }
    s.custom_brains = std::move(brains).value();
}

PanelsTask start_brain_test(PanelsState& s, const std::string& brain_id) {
    s.standin_calls.push_back("start_brain_test:" + brain_id);
    // The id is captured by value, since the caller's string may be gone when the task runs. The
    // task probes nothing: it completes with an error text, which panels_update stores under this
    // id in brain_tests.
    return PanelsTask::perform(
        "brain_test:" + brain_id, runtime::PoolKind::Io, [brain_id]() -> PanelsMessage {
            return state::panels_msg::BrainTested{
                brain_id, Err(std::string("teste de brain ainda não disponível"))};
        });
}

bool any_download_active(const PanelsState&) {
    return false;
}

}  // namespace tarnvik::ui::panels
