// The arms of the shell requests: what crosses screens, carried out on the application state.
#include "ui/app/shell_requests.hpp"

#include "ui/app/clipboard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/rearm.hpp"
#include "ui/state/reopen_session.hpp"

namespace tarnvik::ui::app {
namespace {

using common::Screen;
using state::AppState;
using state::AppTask;
namespace msg = state::msg;

// The mode is set first, so it holds even when `arms::navigate` returns early because the screen
// is already shown. For `Screen::Scriptorium` navigate then overwrites it.
AppTask request(AppState& s, shell::Navigate r) {
    if (r.mode) s.council_mode = *r.mode;
    return arms::navigate(s, r.screen);
}

// Switches the screen without what `arms::navigate` adds: no remapping of Sessions or Scriptorium,
// no panel reload, and `history_notice` stays.
AppTask request(AppState& s, shell::ShowScreen r) {
    state::switch_screen(s, r.screen);
    return AppTask::none();
}

// Calls the message's arm directly, so the change is made within the current update and not by a
// later message.
AppTask request(AppState& s, shell::ToggleTheme) {
    return arms::arm(s, msg::ToggleTheme{});
}

AppTask request(AppState& s, shell::ResetSidebarWidth) {
    return arms::arm(s, msg::ResetSidebarWidth{});
}

AppTask request(AppState& s, shell::ReloadSessions) {
    return arms::wrap_panels(panels::load_recent_sessions(s.panels));
}

AppTask request(AppState& s, shell::UpgradeEmbeddings) {
    return arms::embeddings_upgrade(s);
}

AppTask request(AppState& s, shell::WriteSetting r) {
    return state::write_setting(s, std::move(r));
}

// Goes to `state::setting_written` alone; the `SettingWritten` arm also tells the Settings
// screen's control that its write ended.
AppTask request(AppState& s, shell::SettingWriteOutcome r) {
    state::setting_written(s, r);
    return AppTask::none();
}

AppTask request(AppState& s, shell::Copy r) {
    return copy_to_clipboard_task(s.services, std::move(r.text));
}

AppTask request(AppState& s, shell::ReopenSession r) {
    return state::reopen_session(s, r.session_id);
}

AppTask request(AppState& s, shell::SendChatPrompt r) {
    // The prompt must be in the chat state before the arm runs, because `SendCouncilPrompt`
    // carries no text.
    chat::take_prompt(s.chat, std::move(r.text));
    state::switch_screen(s, Screen::Council);
    return arms::arm(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
}

AppTask request(AppState& s, shell::CommissionResearch r) {
    return arms::arm(s, msg::CommissionScriptorium{std::move(r.brief)});
}

AppTask request(AppState& s, shell::SendBundleToCouncil r) {
    council::take_research_evidence(
        s.council, r.bundle.question.raw_prompt,
        council::CouncilEvidence{r.bundle.id, r.bundle.artifact_markdown, r.bundle.job_id});
    // The Council screen also hosts the Scriptorium mode, so the mode is set along with the
    // screen; otherwise the evidence could arrive behind the other view.
    s.council_mode = common::CouncilMode::Council;
    state::switch_screen(s, Screen::Council);
    return AppTask::none();
}

AppTask request(AppState& s, shell::BrainSettingsChanged r) {
    return state::brain_settings_changed(s, r.new_worker);
}

AppTask request(AppState& s, shell::ReadKeysAgain) {
    return state::read_keys(s, true);
}

AppTask request(AppState& s, shell::ProviderKeyStored r) {
    // The keys are read again off the GUI thread, for every screen and the research worker;
    // the key is tested.
    AppTask out = state::read_keys(s, true);
    // `and_then` does not wait for the key read to finish: the test's jobs start after the read's
    // and run beside them.
    out.and_then(
        arms::arm(s, msg::Module{panels::panels_msg::BrainTest{std::string(r.provider_id)}}));
    return out;
}

AppTask request(AppState& s, shell::DownloadLocalModel r) {
    return arms::arm(s, msg::Module{panels::panels_msg::DownloadLocalModel{r.catalog_id}});
}

AppTask request(AppState& s, shell::ReloadCustomBrains) {
    return arms::wrap_panels(panels::load_custom_brains(s.panels));
}

AppTask request(AppState& s, shell::ExportSupportReport) {
    return arms::arm(s, msg::ExportDiagnostics{});
}

AppTask request(AppState& s, shell::LoadCostRollup) {
    return arms::cost_rollup_load(s);
}

AppTask request(AppState& s, shell::ReloadUsageLedger) {
    return arms::wrap_panels(panels::load_usage_ledger(s.panels));
}

// Takes a tick at once, without the timer: the arm stamps `last_tick_at` and `wall_now` and may
// return a write of the council draft.
AppTask request(AppState& s, shell::Tick) {
    return arms::arm(s, msg::UiTick{state::now_instant(), state::wall_clock_now()});
}

}  // namespace

// A later request sees the state as the earlier ones left it, and an empty list gives an empty
// task. An arm that itself uses `plug` comes back in here, so its nested requests are carried out
// before the next one of this loop.
AppTask carry_out(AppState& s, std::vector<shell::ShellRequest> requests) {
    AppTask out;
    for (auto& r : requests) {
        // Each request is moved out of the vector into its overload, so a prompt or a whole
        // research bundle is handed on without a copy.
        out.and_then(std::visit(
            [&s](auto&& one) -> AppTask { return request(s, std::forward<decltype(one)>(one)); },
            std::move(r)));
    }
    return out;
}

}  // namespace tarnvik::ui::app
