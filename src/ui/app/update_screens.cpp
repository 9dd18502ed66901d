// The update arms that hand the self-contained screens' messages to their handlers (with
// the shell's follow-up work), the first-run guide, the support report and the quick key
// entry.
#include <utility>

#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/common/language.hpp"
#include "ui/diagnostics/report_export.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"
#include "ui/state/reopen_session.hpp"
#include "ui/state/startup_tasks.hpp"

namespace tarnvik::ui::app::arms {

AppTask wrap_panels(panels::PanelsTask t) {
    return std::move(t).map(
        [](panels::PanelsMessage p) -> state::Message { return msg::Module{std::move(p)}; });
}

namespace {

using common::Screen;
namespace pm = panels::panels_msg;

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

AppTask arm(AppState&, msg::EmbedsUpgraded m) {
    if (m.count > 0) {
        log::info(state::kAppTarget,
                  std::to_string(m.count) + " memórias promovidas a embeddings semânticos");
    }
    return AppTask::none();
}

AppTask arm(AppState& s, msg::OnboardingNext) {
    if (!s.onboarding_active) return AppTask::none();
    const unsigned next = std::min<unsigned>(static_cast<unsigned>(s.onboarding_step) + 1, 3);
    s.onboarding_step = static_cast<uint8_t>(next);
    return state::save_onboarding_step(s);
}

AppTask arm(AppState& s, msg::OnboardingBack) {
    if (!s.onboarding_active) return AppTask::none();
    if (s.onboarding_step > 0) --s.onboarding_step;
    return state::save_onboarding_step(s);
}

AppTask arm(AppState& s, msg::OnboardingSkip) {
    return state::save_onboarding_complete(s, Screen::Council);
}

AppTask arm(AppState& s, msg::OnboardingFinish) {
    return state::save_onboarding_complete(s, Screen::Council);
}

AppTask arm(AppState& s, msg::OnboardingConfigureBrains) {
    AppTask out = state::save_onboarding_complete(s, Screen::Brains);
    out.and_then(wrap_panels(panels::load_custom_brains(s.panels)));
    return out;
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

AppTask arm(AppState& s, msg::QuickStart m) {
    return plug(s,
                quick_start::quick_start_update(
                    s.quick_start, std::move(m.inner),
                    quick_start::QuickStartContext{s.panels.keyring_lane, s.panels.vault_service}),
                [](quick_start::QuickStartMessage q) -> state::Message {
                    return msg::QuickStart{std::move(q)};
                });
}

AppTask arm(AppState& s, msg::CredentialsLoaded m) {
    return state::credentials_loaded(s, std::move(m));
}

AppTask arm(AppState& s, msg::Council m) {
    return plug(s, council::council_update(s.council, std::move(m.inner), council_context(s)),
                wrap_council);
}

}  // namespace tarnvik::ui::app::arms
