// The panel lists read from the database: recent sessions, the usage ledger and the custom
// brains. A database failure keeps what the lists held.
#include <utility>

#include "db/brains/brains.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {
namespace {

constexpr std::string_view kRecentSessionsSql =
    "SELECT s.id, COALESCE(s.title, ''), COALESCE(s.session_type, ''), s.created_at, "
    "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id) "
    "FROM sessions s ORDER BY s.created_at DESC, s.rowid DESC LIMIT 50";

constexpr std::string_view kUsageLedgerSql =
    "SELECT event_type, COALESCE(model, '—'), COALESCE(tokens_used, 0), created_at, "
    "COALESCE(payload, ''), COALESCE(trace_id, ''), COALESCE(operation, ''), "
    "COALESCE(status, ''), COALESCE(guardrail_status, ''), latency_ms "
    "FROM telemetry_events ORDER BY created_at DESC, rowid DESC LIMIT 100";

}  // namespace

void load_recent_sessions(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read bounded by its limit");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto st = conn->sqlite().prepare(kRecentSessionsSql);
    if (!st) return;
    std::vector<HistorySessionRow> rows;
    for (;;) {
        auto r = st->step();
        if (!r || !*r) break;  // a failed step ends the list with the rows read so far
        rows.push_back({st->column_text(0), st->column_text(1), st->column_text(2),
                        st->column_int64(3), st->column_int64(4)});
    }
    s.recent_sessions = std::move(rows);
}

void load_usage_ledger(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read bounded by its limit");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto st = conn->sqlite().prepare(kUsageLedgerSql);
    if (!st) return;
    std::vector<UsageLedgerRow> rows;
    for (;;) {
        auto r = st->step();
        if (!r || !*r) break;
        UsageLedgerRow row;
        row.event_type = st->column_text(0);
        row.model = st->column_text(1);
        row.tokens_used = st->column_int64(2);
        row.created_at = st->column_int64(3);
        row.payload = st->column_text(4);
        row.trace_id = st->column_text(5);
        row.operation = st->column_text(6);
        row.status = st->column_text(7);
        row.guardrail_status = st->column_text(8);
        if (st->column_type(9) != db::sqlite::ColumnType::Null)
            row.latency_ms = st->column_int64(9);
        rows.push_back(std::move(row));
    }
    s.usage_rows = std::move(rows);
}

void load_custom_brains(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read of the custom brains");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto brains = db::brains::list_custom_brains(conn->sqlite(), s.vault_service);
    if (!brains) {
        // Routing builds its brains from this list: an unreadable vault must not make every
        // custom brain vanish, so the last good list stays and the screen says why.
        const std::string error = brains.error().display_chain();
        log::error(kPanelsLogTarget, "Falha ao carregar brains custom do cofre",
                   {log::display("error", error)});
        s.custom_brains_error = error;
        return;
    }
    s.custom_brains = std::move(brains).value();
    s.custom_brains_error.reset();
}

}  // namespace tarnvik::ui::panels
