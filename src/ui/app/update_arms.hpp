#pragma once
// The arms of `app_update`, one overload per `Message` variant, grouped by file:
// update.cpp (navigation, layout, the Settings screen plugged in), update_session.cpp (the chat
// plugged in, what crosses the chat and the council, the recovery and a reopened session),
// update_research.cpp (the research hand-off), update_screens.cpp (screen delegation, the
// first-run guide plugged in, diagnostics, quick key entry). `app_update` dispatches through them
// (ui/kit/dispatch.hpp), so a variant without an arm does not compile.
#include "ui/screens/chat/context.hpp"
#include "ui/screens/council/context.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app::arms {

using state::AppState;
using state::AppTask;
namespace msg = state::msg;

// A panels task as the shell's: each message of the panels wrapped in `msg::Module`.
AppTask wrap_panels(panels::PanelsTask t);

// Navigation, window and settings.
AppTask arm(AppState& s, msg::Navigate m);
AppTask arm(AppState& s, msg::InputChanged m);
AppTask arm(AppState& s, msg::SendRequest m);
AppTask arm(AppState& s, msg::ToggleTheme m);
AppTask arm(AppState& s, msg::WindowFocusChanged m);
AppTask arm(AppState& s, msg::ToggleSidebar m);
AppTask arm(AppState& s, msg::ToggleNavGroup m);
AppTask arm(AppState& s, msg::PaneResized m);
AppTask arm(AppState& s, msg::WindowResized m);
AppTask arm(AppState& s, msg::ResetSidebarWidth m);
AppTask arm(AppState& s, msg::CouncilModeChanged m);
AppTask arm(AppState& s, msg::UiTick m);
AppTask arm(AppState& s, msg::ShortcutCommand m);
AppTask arm(AppState& s, msg::ShortcutNewSession m);
AppTask arm(AppState& s, msg::FontLoaded m);
AppTask arm(AppState& s, msg::Settings m);
AppTask arm(AppState& s, msg::EscapePressed m);
AppTask arm(AppState& s, msg::SettingWritten m);
// Reads the Settings screen's facts of the file system on the blocking pool.
AppTask settings_facts_load(const AppState& s);

// Home and system screens (update_home.cpp).
AppTask arm(AppState& s, msg::CostRollupLoaded m);
// Reads the cost rollup on the blocking pool; none without a database.
AppTask cost_rollup_load(const AppState& s);

// The chat screen, plugged in, and its context as the shell builds it (update_session.cpp).
AppTask arm(AppState& s, msg::Chat m);
chat::ChatContext chat_context(AppState& s);
state::Message wrap_chat(chat::ChatMessage m);
// The send key.
AppTask arm(AppState& s, msg::ShortcutSend m);
// The recovery banner and a reopened session (update_session.cpp).
AppTask arm(AppState& s, msg::RestoreRecovery m);
AppTask arm(AppState& s, msg::SessionReopened m);
AppTask arm(AppState& s, msg::DismissRecovery m);

// What crosses the chat and the council (update_session.cpp): a new session, and the council
// screen's context and message wrapper.
AppTask arm(AppState& s, msg::NewCouncilSession m);
council::CouncilContext council_context(AppState& s);
state::Message wrap_council(council::CouncilMessage m);
// The council screen, plugged in (update_screens.cpp).
AppTask arm(AppState& s, msg::Council m);
// The research hand-off.
AppTask arm(AppState& s, msg::CommissionScriptorium m);
AppTask arm(AppState& s, msg::ScriptoriumPanel m);
AppTask arm(AppState& s, msg::ScriptoriumWorkerReady m);
AppTask arm(AppState& s, msg::ScriptoriumWorkerRebuilt m);

// Screens, onboarding, diagnostics and quick key entry.
AppTask arm(AppState& s, msg::ZuvezaPanel m);
AppTask arm(AppState& s, msg::Dashboard m);
AppTask arm(AppState& s, msg::CathedralCommand m);
AppTask arm(AppState& s, msg::Module m);
AppTask arm(AppState& s, msg::OpenSession m);
AppTask arm(AppState& s, msg::EmbedsUpgraded m);
// The boot's and the memory writes' promotion of the memory vectors, ending in EmbedsUpgraded.
AppTask embeddings_upgrade(const AppState& s);
// The boot's start of the research worker (with a pool), ending in ScriptoriumWorkerReady.
AppTask research_worker_start(const AppState& s);
AppTask arm(AppState& s, msg::Onboarding m);
AppTask arm(AppState& s, msg::ExportDiagnostics m);
AppTask arm(AppState& s, msg::DiagnosticsExported m);
AppTask arm(AppState& s, msg::QuickStart m);
AppTask arm(AppState& s, msg::CredentialsLoaded m);

// Helpers shared by the arms.
AppTask navigate(AppState& s, common::Screen screen);

}  // namespace tarnvik::ui::app::arms
