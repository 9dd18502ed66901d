// The panel lists read from the database: recent sessions, the usage ledger and the custom
// brains. A database failure keeps what the lists held.
#include <utility>

#include "db/brains/brains.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {

void load_recent_sessions(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read bounded by its limit");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    // A failed step ends the list with the rows read so far.
    auto rows = db::list_recent_sessions(*conn);
    if (!rows) return;
    s.recent_sessions = std::move(rows).value();
}

void load_usage_ledger(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read bounded by its limit");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto rows = db::recent_telemetry_rows(*conn);
    if (!rows) return;
    s.usage_rows = std::move(rows).value();
}

void load_custom_brains(PanelsState& s) {
    if (!s.pool) return;
    const runtime::GuiAllow allow_gui("a screen's list: one read of the custom brains");
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    auto brains = db::brains::list_custom_brains(*conn, s.vault_service);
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
