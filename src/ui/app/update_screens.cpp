// The update arms that hand the self-contained screens' messages to their handlers (the
// first-run guide among them), the boot's jobs of two screens, the support report and the
// quick key entry.
#include <utility>

#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/diagnostics/report_export.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/screens/memory/upgrade_job.hpp"
#include "ui/screens/research/worker_start.hpp"
#include "ui/services/credentials_read.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"
#include "ui/state/reopen_session.hpp"

namespace tarnvik::ui::app::arms {

// Panels tasks produce the panels' own messages, which the shell cannot route. Wrapped as
// msg::Module, a result returns to the Module arm and from there to panels_update. The task is
// consumed by map, so callers hand it over.
AppTask wrap_panels(panels::PanelsTask t) {
    return std::move(t).map(
        [](panels::PanelsMessage p) -> state::Message { return msg::Module{std::move(p)}; });
}

namespace {

using common::Screen;
namespace pm = panels::panels_msg;

}  // namespace

// The screen's handler changes only the state it is given and returns its follow-up work. plug
// takes that together with the lambda, which wraps the screen's later messages in the same shell
// message, so they return to this arm. The dashboard, command panel, panels, first-run guide and
// quick start arms work the same way.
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
    // No message id or prompt is passed, unlike in a reopen from the recovery banner, so no
    // unanswered prompt is restored.
    return state::reopen_session(s, m.session_id);
}

// The task yields a count, which is wrapped as EmbedsUpgraded so that its arm can log it.
AppTask embeddings_upgrade(const AppState& s) {
    return memory::embeddings_upgrade_task(s.pool).map(
        [](size_t n) -> state::Message { return msg::EmbedsUpgraded{n}; });
}

AppTask research_worker_start(const AppState& s) {
    // At once, with the keys read so far (none at boot): a read that lands builds it anew.
    return research::worker_start_task(*s.pool, s.services.build_research_worker,
                                       services::reader_of(s.stored_keys))
        .map([](common::TextResult<common::ScriptoriumWorker> r) -> state::Message {
            return msg::ScriptoriumWorkerReady{std::move(r)};
        });
}

AppTask arm(AppState&, msg::EmbedsUpgraded m) {
    // A run that upgraded nothing stays silent. Even a positive count is only logged; no state
    // depends on it.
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
    // This text stands while the user chooses a file and is replaced when DiagnosticsExported
    // arrives.
    s.diagnostics_status = common::UiText(
        common::Tr{"Escolha onde salvar…", "Choose where to save…", "选择保存位置…"});
    // The sources are moved into the task, so it does not read the application state while it
    // runs.
    return diagnostics::export_support_report_task(std::move(sources), s.services.choose_save_file);
}

AppTask arm(AppState& s, msg::DiagnosticsExported m) {
    // Success and failure share one status field, so the latest outcome is the one shown.
    s.diagnostics_status = m.result.has_value() ? m.result.value() : m.result.error();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::QuickStart m) {
    // The quick entry works with the panels' own keyring lane and vault service, taken from the
    // state for each message, so both screens use the same ones.
    return plug(s,
                quick_start::quick_start_update(
                    s.quick_start, std::move(m.inner),
                    quick_start::QuickStartContext{s.panels.keyring_lane, s.panels.vault_service}),
                [](quick_start::QuickStartMessage q) -> state::Message {
                    return msg::QuickStart{std::move(q)};
                });
}

// The message is passed on whole because loaded keys concern more than one screen's state.
AppTask arm(AppState& s, msg::CredentialsLoaded m) {
    return state::credentials_loaded(s, std::move(m));
}

AppTask arm(AppState& s, msg::Council m) {
    // The context is built anew for each message, so a pool opened or keys read since the last one
    // are seen. Follow-up messages return here through wrap_council.
    return plug(s, council::council_update(s.council, std::move(m.inner), council_context(s)),
                wrap_council);
}

}  // namespace tarnvik::ui::app::arms
