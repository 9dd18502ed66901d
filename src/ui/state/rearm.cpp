// The research re-arm after brain or key changes (see home.hpp).
#include <fmt/format.h>

#include "log/log.hpp"
#include "scriptorium/worker/build.hpp"
#include "ui/chat/routing.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"

namespace tarnvik::ui::state {
namespace {

void rebuild_worker(AppState& s) {
    auto built = s.services.build_research_worker
                     ? s.services.build_research_worker(*s.pool)
                     : scriptorium::worker::scriptorium_runtime_build(*s.pool);
    if (!built) {
        log::error(kAppTarget, fmt::format("Falha ao re-armar o Scriptorium: {}", built.error()));
        return;
    }
    // The old handle goes; its loop ends once no copy of it is left.
    s.scriptorium_worker = components::scriptoriumpanel::wrap_worker(std::move(*built));
}

}  // namespace

void rearm_scriptorium(AppState& s, bool new_worker) {
    s.credentials = provider_credentials_from_env();
    s.credentials.custom_brains = s.panels.custom_brains;
    if (new_worker && s.pool) {
        if (s.scriptorium_panel.running()) {
            s.scriptorium_rearm_pending = true;
            log::info(kAppTarget, "Scriptorium re-arm waits for the running research job");
        } else {
            s.scriptorium_rearm_pending = false;
            rebuild_worker(s);
        }
    }
    s.command_panel.credentials = s.credentials;
    s.command_panel.last_poll.reset();
    s.brain_labels = chat::brain_picker_labels(s.credentials);
    bool picked_known = s.picked_brain_label == "AUTO";
    for (const auto& l : s.brain_labels) picked_known = picked_known || l == s.picked_brain_label;
    if (!picked_known) s.picked_brain_label = "AUTO";
}

void finish_deferred_rearm(AppState& s) {
    if (!s.scriptorium_rearm_pending || s.scriptorium_panel.running()) return;
    s.scriptorium_rearm_pending = false;
    if (s.pool) rebuild_worker(s);
}

}  // namespace tarnvik::ui::state
