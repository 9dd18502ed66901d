// The research re-arm after brain or key changes (see rearm.hpp). The keyring reads and the
// worker's assembly run on the blocking pool; their results come back as messages.
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ai/routes.hpp"
#include "ai/routing.hpp"
#include "log/log.hpp"
#include "scriptorium/worker/build.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/jobs.hpp"
#include "ui/screens/panels/provider_keys.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::state {
namespace {

AppTask rebuild_worker(AppState& s) {
    const uint64_t seq = ++s.scriptorium_rebuild_seq;
    return AppTask::perform(
        "scriptorium.rebuild", runtime::PoolKind::Blocking,
        [pool = *s.pool, build = s.services.build_research_worker, seq]() -> Message {
            auto built = build ? build(pool) : scriptorium::worker::scriptorium_runtime_build(pool);
            if (!built) return msg::ScriptoriumWorkerRebuilt{seq, Err(std::move(built).error())};
            return msg::ScriptoriumWorkerRebuilt{seq,
                                                 common::TextResult<common::ScriptoriumWorker>(
                                                     research::wrap_worker(std::move(*built)))};
        });
}

}  // namespace

AppTask rearm_scriptorium(AppState& s, bool new_worker) {
    const uint64_t seq = ++s.credentials_seq;
    // A load still on its way is dropped when this one arrives; its new worker is not.
    new_worker = new_worker || s.credentials_new_worker;
    s.credentials_new_worker = new_worker;
    return AppTask::perform(
        "credentials.load", runtime::PoolKind::Blocking, [seq, new_worker]() -> Message {
            // The provider keys and the research key check ask for the same entries: each
            // is read once (a locked keyring holds every read), and the copies are wiped.
            std::map<std::string, std::optional<std::string>, std::less<>> read;
            auto read_once = [&read](std::string_view name) -> std::optional<std::string> {
                auto it = read.find(name);
                if (it == read.end())
                    it = read.emplace(std::string(name), ai::read_builtin_credential(name)).first;
                return it->second;
            };
            msg::CredentialsLoaded out{seq, common::provider_credentials_from_env(read_once),
                                       research::research_cloud_key_present(read_once), new_worker};
            for (auto& entry : read) {
                if (entry.second) panels::wipe_secret(*entry.second);
            }
            return out;
        });
}

AppTask credentials_loaded(AppState& s, uint64_t seq, common::ProviderCredentials credentials,
                           bool research_key, bool new_worker) {
    // A later load is on its way: it read the keyring after this one.
    if (seq != s.credentials_seq) return AppTask::none();
    s.credentials_new_worker = false;
    s.credentials = std::move(credentials);
    s.credentials.custom_brains = s.panels.custom_brains;
    research::cloud_key_checked(s.scriptorium_panel, research_key);
    AppTask out;
    if (new_worker && s.pool) {
        if (s.scriptorium_panel.running()) {
            s.scriptorium_rearm_pending = true;
            log::info(kAppTarget, "Scriptorium re-arm waits for the running research job");
        } else {
            s.scriptorium_rearm_pending = false;
            out = rebuild_worker(s);
        }
    }
    home::credentials_changed(s.command_panel, s.credentials);
    chat::brains_changed(s.chat, ai::brain_picker_labels(s.credentials));
    // The seat pickers follow the brains (at boot, once the custom brains are loaded).
    council::refresh_seat_brains(s.council, council_brain_catalog(s));
    return out;
}

void worker_rebuilt(AppState& s, uint64_t seq,
                    common::TextResult<common::ScriptoriumWorker> result) {
    if (!result) {
        log::error(kAppTarget, fmt::format("Falha ao re-armar o Scriptorium: {}", result.error()));
        return;
    }
    if (seq != s.scriptorium_rebuild_seq) return;  // a later rebuild replaces this one
    // The old handle goes; its loop ends once no copy of it is left.
    s.scriptorium_worker = std::move(result).value();
}

AppTask finish_deferred_rearm(AppState& s) {
    if (!s.scriptorium_rearm_pending || s.scriptorium_panel.running()) return AppTask::none();
    s.scriptorium_rearm_pending = false;
    if (s.pool) return rebuild_worker(s);
    return AppTask::none();
}

}  // namespace tarnvik::ui::state
