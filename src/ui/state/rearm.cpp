// The re-arm after a change of the credentials (see rearm.hpp). The keyring reads and the
// worker's assembly run on the blocking pool; their results come back as messages.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ai/routes.hpp"
#include "ai/routing.hpp"
#include "log/log.hpp"
#include "scriptorium/worker/build.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/jobs.hpp"
#include "ui/services/credentials_read.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::state {
namespace {

AppTask rebuild_worker(AppState& s) {
    const uint64_t seq = ++s.scriptorium_rebuild_seq;
    // The worker takes the keys of the window's last read; it reads none itself.
    return AppTask::perform(
        "scriptorium.rebuild", runtime::PoolKind::Blocking,
        [pool = *s.pool, build = s.services.build_research_worker, seq,
         read = services::reader_of(s.stored_keys)]() -> Message {
            auto built = build ? build(pool, read)
                               : scriptorium::worker::scriptorium_runtime_build(pool, read);
            if (!built) return msg::ScriptoriumWorkerRebuilt{seq, Err(std::move(built).error())};
            return msg::ScriptoriumWorkerRebuilt{seq,
                                                 common::TextResult<common::ScriptoriumWorker>(
                                                     research::wrap_worker(std::move(*built)))};
        });
}

// A new research worker, or the mark that one is due once the running job ends.
AppTask new_research_worker(AppState& s) {
    if (!s.pool) return AppTask::none();
    if (s.scriptorium_panel.running()) {
        s.scriptorium_rearm_pending = true;
        log::info(kAppTarget, "Scriptorium re-arm waits for the running research job");
        return AppTask::none();
    }
    s.scriptorium_rearm_pending = false;
    return rebuild_worker(s);
}

msg::CredentialsLoaded loaded(uint64_t seq, bool new_worker, services::CredentialsRead read,
                              bool late = false) {
    return msg::CredentialsLoaded{seq,
                                  std::move(read.provider_keys),
                                  std::move(read.keys),
                                  read.also,
                                  new_worker,
                                  std::move(read.stored),
                                  late};
}

}  // namespace

void offer_credentials(AppState& s) {
    s.credentials.custom_brains = s.panels.custom_brains;
    if (s.stored_keys) panels::show_stored_keys(s.panels, services::reader_of(s.stored_keys));
    research::cloud_key_checked(s.scriptorium_panel, s.keys_read, s.research_key);
    home::credentials_changed(s.command_panel, s.credentials, s.keys_read);
    chat::brains_changed(s.chat, ai::brain_picker_labels(s.credentials));
    council::refresh_seat_brains(s.council, council_brain_catalog(s));
}

AppTask brain_settings_changed(AppState& s, bool new_worker) {
    s.credentials = ai::provider_settings_again(s.credentials);
    offer_credentials(s);
    return new_worker ? new_research_worker(s) : AppTask::none();
}

AppTask read_keys(AppState& s, bool new_worker) {
    const uint64_t seq = ++s.credentials_seq;
    // A load still on its way is dropped when this one arrives; its new worker is not.
    new_worker = new_worker || s.credentials_new_worker;
    s.credentials_new_worker = new_worker;
    return AppTask::perform(
        "credentials.load", runtime::PoolKind::Blocking,
        [seq, new_worker, service = s.panels.vault_service, slot = s.ai_event_slot]() -> Message {
            // The research key check asks for the same entries: one read serves both.
            const services::AlsoCheck research_key = [](const services::KeyReader& r) {
                return research::research_cloud_key_present(r);
            };
            // An answer after the bound still comes, through the window's message channel
            // (dropped once the window has gone); the keys it brings are new for the worker.
            auto late = [seq, slot](services::CredentialsRead read) {
                send_ai_event_step(slot, loaded(seq, true, std::move(read), true));
            };
            return loaded(seq, new_worker,
                          services::read_credentials(service, research_key, std::move(late)));
        },
        // The job itself failed: nothing was read.
        [seq, new_worker](const std::string& cause) -> Message {
            return loaded(seq, new_worker, services::credentials_unread(cause));
        });
}

AppTask credentials_loaded(AppState& s, msg::CredentialsLoaded m) {
    // A later load is on its way: it read the keyring after this one.
    if (m.seq != s.credentials_seq) return AppTask::none();
    // This load's late answer came first: its report of no answer is older news.
    if (!m.late && m.seq == s.credentials_late_seq) return AppTask::none();
    if (m.late) s.credentials_late_seq = m.seq;
    s.credentials_new_worker = false;
    ai::take_provider_keys(s.credentials, std::move(m.provider_keys));
    s.research_key = m.research_key;
    s.keys_read = std::move(m.keys);
    s.stored_keys = std::move(m.stored);
    if (s.stored_keys) {
        for (const auto& [name, why] : s.stored_keys->unreadable)
            log::warn(kAppTarget, "Uma chave guardada no cofre do sistema não pôde ser lida",
                      {log::display("name", std::string(name)), log::display("error", why)});
    }
    if (!s.keys_read.unanswered() && s.chat.notice &&
        s.chat.notice->has(common::kKeysUnansweredText)) {
        // The keyring answered: its earlier silence no longer stands.
        s.chat.notice = s.chat.notice->without(common::kKeysUnansweredText);
        if (s.chat.notice->empty()) s.chat.notice.reset();
    }
    if (s.keys_read.unanswered()) {
        log::warn(kAppTarget, "Falha ao ler as chaves do cofre do sistema",
                  {log::display("error", s.keys_read.failure)});
        // Said once: a read that fails again adds nothing to the notice.
        if (!s.chat.notice || !s.chat.notice->has(common::kKeysUnansweredText))
            chat::add_notice(s.chat, common::keys_unanswered_text(s.keys_read));
    }
    // Asked after every store that has reported (each asks for a read once it has), this
    // read is what the keyring holds now.
    panels::stores_read(s.panels);
    offer_credentials(s);
    return m.new_worker ? new_research_worker(s) : AppTask::none();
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
