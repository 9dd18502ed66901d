// The update arms that hand the self-contained screens' messages to their handlers (the
// first-run guide among them), the boot's jobs of two screens, the support report and the
// quick key entry.
#include <utility>

#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/diagnostics/report_export.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/screens/memory/upgrade_job.hpp"
#include "ui/screens/research/worker_start.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"
#include "ui/state/reopen_session.hpp"

namespace tarnvik::ui::app::arms {

AppTask wrap_panels(panels::PanelsTask t) {
    return std::move(t).map(
        [](panels::PanelsMessage p) -> state::Message { return msg::Module{std::move(p)}; });
}

namespace {

using common::Screen;
namespace pm = panels::panels_msg;

// Overwrites a secret's bytes before the text is emptied, so the typed key does not linger
// in the state's memory.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace

AppTask arm(AppState& s, msg::ZuvezaPanel m) {
    return plug(s,
                memory::memory_update(s.zuveza_panel, std::move(m.inner), memory::MemoryContext{}),
                [](memory::ZuvezaPanelMessage z) -> state::Message {
                    return msg::ZuvezaPanel{std::move(z)};
                });
}

AppTask arm(AppState& s, msg::Dashboard m) {
    return plug(
        s,
        sessions::dashboard_update(s.dashboard, std::move(m.inner), sessions::DashboardContext{}),
        [](sessions::DashboardMessage d) -> state::Message {
            return msg::Dashboard{std::move(d)};
        });
}

AppTask arm(AppState& s, msg::CathedralCommand m) {
    return plug(s, home::home_update(s.command_panel, std::move(m.inner), home::HomeContext{}),
                [](home::CathedralCommandMessage c) -> state::Message {
                    return msg::CathedralCommand{std::move(c)};
                });
}

AppTask arm(AppState& s, msg::Module m) {
    return plug(
        s, panels::panels_update(s.panels, std::move(m.inner)),
        [](panels::PanelsMessage p) -> state::Message { return msg::Module{std::move(p)}; });
}

AppTask arm(AppState& s, msg::OpenSession m) {
    return state::reopen_session(s, m.session_id);
}

AppTask embeddings_upgrade(const AppState& s) {
    return memory::embeddings_upgrade_task(s.pool).map(
        [](size_t n) -> state::Message { return msg::EmbedsUpgraded{n}; });
}

AppTask research_worker_start(const AppState& s) {
    return research::worker_start_task(*s.pool, s.services.build_research_worker)
        .map([](common::TextResult<common::ScriptoriumWorker> r) -> state::Message {
            return msg::ScriptoriumWorkerReady{std::move(r)};
        });
}

AppTask arm(AppState&, msg::EmbedsUpgraded m) {
    if (m.count > 0) {
        log::info(state::kAppTarget,
                  std::to_string(m.count) + " memórias promovidas a embeddings semânticos");
    }
    return AppTask::none();
}

AppTask arm(AppState& s, msg::Onboarding m) {
    return plug(s,
                onboarding::onboarding_update(s.onboarding, std::move(m.inner),
                                              onboarding::OnboardingContext{}),
                [](onboarding::OnboardingMessage o) -> state::Message {
                    return msg::Onboarding{std::move(o)};
                });
}

AppTask arm(AppState& s, msg::ExportDiagnostics) {
    // The report is built in the task, from copies; no key leaves the state.
    auto sources = diagnostics::report_sources(s.pool, s.panels.hardware, s.credentials);
    s.diagnostics_status = common::UiText(
        common::Tr{"Escolha onde salvar…", "Choose where to save…", "选择保存位置…"});
    return diagnostics::export_support_report_task(std::move(sources), s.services.choose_save_file);
}

AppTask arm(AppState& s, msg::DiagnosticsExported m) {
    s.diagnostics_status = m.result.has_value() ? m.result.value() : m.result.error();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::GoldenProviderPicked m) {
    s.quick_key_provider = m.provider_id;
    s.quick_key_error.reset();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::GoldenKeyChanged m) {
    wipe(s.quick_key_input);
    s.quick_key_input = std::move(m.key);
    s.quick_key_error.reset();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::GoldenKeySubmit) {
    std::string key(text::trim_white_space(s.quick_key_input));
    if (key.size() < 8) {
        wipe(key);
        s.quick_key_error = common::UiText(
            common::Tr{"Cole a chave completa.", "Paste the full key.", "粘贴完整密钥。"});
        return AppTask::none();
    }
    const auto var = ai::provider_key_env_var(s.quick_key_provider);
    if (!var) {
        wipe(key);
        return AppTask::none();
    }
    // The keyring write runs on the blocking pool, in its turn among the panels' keyring
    // writes; the input stays until it succeeded.
    auto secret = std::make_shared<std::string>(std::move(key));
    wipe(key);
    return AppTask::perform(
        "quick_key.store", runtime::PoolKind::Blocking,
        [secret, place = panels::take_keyring_place(s.panels), name = std::string(*var),
         provider = s.quick_key_provider]() -> state::Message {
            const runtime::LanePlace turn = runtime::take_turn(place);
            auto stored = process_security::store_builtin_credential(name, *secret);
            wipe(*secret);
            common::TextResult<void> result;
            if (!stored) result = Err(stored.error().display_chain());
            return msg::QuickKeyStored{provider, std::move(result)};
        });
}

AppTask arm(AppState& s, msg::QuickKeyStored m) {
    if (!m.result) {
        s.quick_key_error = m.result.error();
        return AppTask::none();
    }
    wipe(s.quick_key_input);
    s.quick_key_error.reset();
    // The credentials are read again off the GUI thread, then the new key is tested.
    AppTask out = state::rearm_scriptorium(s, false);
    out.and_then(arm(s, msg::Module{pm::BrainTest{std::string(m.provider_id)}}));
    return out;
}

AppTask arm(AppState& s, msg::CredentialsLoaded m) {
    return state::credentials_loaded(s, m.seq, std::move(m.credentials), m.research_key,
                                     m.new_worker);
}

AppTask arm(AppState& s, msg::Council m) {
    return plug(s, council::council_update(s.council, std::move(m.inner), council_context(s)),
                wrap_council);
}

}  // namespace tarnvik::ui::app::arms
