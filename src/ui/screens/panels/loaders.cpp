// The panel lists read from the database: recent sessions, the usage ledger and the custom
// brains. A database failure keeps what the lists held. And the local model's facts, read
// from the environment and the file system.
#include <utility>

#include "ai/gguf/status.hpp"
#include "db/brains/brains.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {

PanelsTask load_recent_sessions(PanelsState& s) {
    if (!s.pool) return PanelsTask::none();
    return PanelsTask::perform(
        "panels.load_recent_sessions", runtime::PoolKind::Blocking,
        [pool = *s.pool, read = ++s.recent_sessions_read]() -> PanelsMessage {
            panels::panels_msg::RecentSessionsLoaded out;
            out.read = read;
            auto conn = db::pool_checkout(pool);
            if (!conn) return out;
            // A failed step ends the list with the rows read so far.
            if (auto rows = db::list_recent_sessions(*conn)) out.rows = std::move(rows).value();
            return out;
        });
}

PanelsTask load_usage_ledger(PanelsState& s) {
    if (!s.pool) return PanelsTask::none();
    return PanelsTask::perform("panels.load_usage_ledger", runtime::PoolKind::Blocking,
                               [pool = *s.pool, read = ++s.usage_rows_read]() -> PanelsMessage {
                                   panels::panels_msg::UsageLedgerLoaded out;
                                   out.read = read;
                                   auto conn = db::pool_checkout(pool);
                                   if (!conn) return out;
                                   if (auto rows = db::recent_telemetry_rows(*conn))
                                       out.rows = std::move(rows).value();
                                   return out;
                               });
}

PanelsTask read_local_model_task(PanelsState& s) {
    return PanelsTask::perform(
        "panels.read_local_model", runtime::PoolKind::Blocking,
        [read = ++s.local_model_read]() -> PanelsMessage {
            return panels::panels_msg::LocalModelFactsRead{read, ai::gguf::local_model_facts()};
        });
}

PanelsTask load_custom_brains(PanelsState& s, bool changed, CustomBrainChange change,
                              std::shared_ptr<runtime::LanePlace> keyring_place) {
    if (!s.pool) return PanelsTask::none();
    // Every brain's secret is a keyring call: a locked keyring waits on the blocking pool.
    return PanelsTask::perform(
        "panels.load_custom_brains", runtime::PoolKind::Blocking,
        [pool = *s.pool, service = s.vault_service, change = std::move(change), changed,
         keyring_place = std::move(keyring_place)]() -> PanelsMessage {
            panels::panels_msg::CustomBrainsLoaded out;
            out.changed = changed;
            // A change that writes the keyring waits for the writes pressed before it.
            runtime::LanePlace turn = runtime::take_turn(keyring_place);
            auto conn = db::pool_checkout(pool);
            if (!conn) return out;  // nothing read: the list stays, no error is recorded
            if (change) out.test = change(*conn);
            turn.done();  // the list that follows only reads the keyring
            auto brains = db::brains::list_custom_brains(*conn, service);
            if (brains) {
                out.brains = std::move(brains).value();
            } else {
                out.error = brains.error().display_chain();
            }
            return out;
        },
        [changed](const std::string& cause) -> PanelsMessage {
            panels::panels_msg::CustomBrainsLoaded out;
            out.changed = changed;
            out.error = cause;
            return out;
        });
}

void custom_brains_loaded(PanelsState& s, panels::panels_msg::CustomBrainsLoaded m) {
    if (m.error) {
        // Routing builds its brains from this list: an unreadable vault must not make every
        // custom brain vanish, so the last good list stays and the screen says why.
        log::error(kPanelsLogTarget, "Falha ao carregar brains custom do cofre",
                   {log::display("error", *m.error)});
        s.custom_brains_error = std::move(m.error);
        return;
    }
    if (!m.brains) return;
    s.custom_brains = std::move(*m.brains);
    s.custom_brains_error.reset();
}

}  // namespace tarnvik::ui::panels
