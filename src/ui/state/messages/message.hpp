#pragma once
// `Message`: the one event type of the GUI loop. Every user action, key shortcut, window
// event, timer tick, background result and screen event reaches the application as one
// `Message`, and the one update function consumes it. Variants are declared in a fixed
// order; nothing is stored or sent by variant number. A value owns its payload, so copying
// deep-copies it; shared handles inside (the research worker) are shared.
//
// The diagnostic text form (message_debug.hpp) prints "<redacted>" for typed keys: a
// message is never logged whole.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ai/routes.hpp"
#include "ai/stream/chat_types.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/chat_records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/record_macros.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/usage_records.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/council/message.hpp"
#include "ui/screens/home/message.hpp"
#include "ui/screens/memory/message.hpp"
#include "ui/screens/onboarding/message.hpp"
#include "ui/screens/panels/message.hpp"
#include "ui/screens/quick_start/message.hpp"
#include "ui/screens/research/message.hpp"
#include "ui/screens/sessions/message.hpp"
#include "ui/screens/settings/message.hpp"
#include "ui/services/credentials_read.hpp"

// Every user action, shortcut, window event, tick and background result, in the fixed order;
// each screen's own messages (the chat's stream events among them) arrive wrapped in that
// screen's one alternative. Notes on payloads: `NewCouncilSession` may name the mode the new
// session opens in (none keeps the current one).
#define TARNVIK_APP_MESSAGES(X, Y, c)                                                             \
    X(c, Navigate, (common::Screen, screen))                                                      \
    Y(c, InputChanged, (std::string, text))                                                       \
    Y(c, SendRequest)                                                                             \
    Y(c, ToggleTheme)                                                                             \
    Y(c, WindowFocusChanged, (bool, focused))                                                     \
    Y(c, ToggleSidebar)                                                                           \
    Y(c, ToggleNavGroup, (size_t, index))                                                         \
    Y(c, PaneResized, (common::PaneResizeEvent, event))                                           \
    Y(c, WindowResized, (float, width), (float, height))                                          \
    Y(c, ResetSidebarWidth)                                                                       \
    Y(c, CouncilModeChanged, (common::CouncilMode, mode))                                         \
    Y(c, UiTick, (common::Instant, at), (common::WallInstant, wall))                              \
    Y(c, ZuvezaPanel, (memory::ZuvezaPanelMessage, inner, noinit))                                \
    Y(c, ScriptoriumPanel, (research::ScriptoriumPanelMessage, inner, noinit))                    \
    Y(c, ScriptoriumWorkerReady, (common::TextResult<common::ScriptoriumWorker>, result, noinit)) \
    Y(c, Dashboard, (sessions::DashboardMessage, inner, noinit))                                  \
    Y(c, Chat, (chat::ChatMessage, inner, noinit))                                                \
    Y(c, ShortcutSend)                                                                            \
    Y(c, ShortcutCommand)                                                                         \
    Y(c, ShortcutNewSession)                                                                      \
    Y(c, FontLoaded, (common::TextResult<void>, result, noinit))                                  \
    Y(c, CathedralCommand, (home::CathedralCommandMessage, inner, noinit))                        \
    Y(c, Module, (panels::PanelsMessage, inner, noinit))                                          \
    Y(c, OpenSession, (std::string, session_id))                                                  \
    Y(c, NewCouncilSession, (std::optional<common::CouncilMode>, mode))                           \
    Y(c, Council, (council::CouncilMessage, inner, noinit))                                       \
    Y(c, CommissionScriptorium, (std::string, brief))                                             \
    Y(c, Settings, (settings::SettingsMessage, inner, noinit))                                    \
    Y(c, EmbedsUpgraded, (size_t, count))                                                         \
    Y(c, Onboarding, (onboarding::OnboardingMessage, inner, noinit))                              \
    Y(c, ExportDiagnostics)                                                                       \
    Y(c, DiagnosticsExported, (common::TextResult<std::string>, result, noinit))                  \
    Y(c, RestoreRecovery)                                                                         \
    Y(c, DismissRecovery)                                                                         \
    Y(c, QuickStart, (quick_start::QuickStartMessage, inner, noinit))                             \
    Y(c, EscapePressed)                                                                           \
    Y(c, CostRollupLoaded, (common::TextResult<common::UsageRollup>, result, noinit))             \
    Y(c, SettingWritten, (std::string, key), (uint64_t, draft_edit), (common::Screen, origin),    \
      (common::TextResult<void>, result, noinit), (std::string, value, secret),                   \
      (uint64_t, ticket), (int, db_code), (bool, retried))                                        \
    Y(c, CredentialsLoaded, (uint64_t, seq), (ai::ProviderKeys, provider_keys, secret),           \
      (common::KeysRead, keys, secret), (bool, research_key), (bool, new_worker),                 \
      (services::SharedKeys, stored, secret), (bool, late))                                       \
    Y(c, ScriptoriumWorkerRebuilt, (uint64_t, seq),                                               \
      (common::TextResult<common::ScriptoriumWorker>, result, noinit))                            \
    Y(c, SessionReopened, (uint64_t, seq), (std::string, session_id),                             \
      (ReopenedEntries, result, noinit), (std::optional<std::string>, pending_message_id),        \
      (std::optional<std::string>, pending_prompt))

namespace tarnvik::ui::state {

// A stored session's messages as transcript entries, or why they could not be read.
using ReopenedEntries = Result<std::vector<chat::ChatEntry>, common::UiText>;

TARNVIK_DECLARE_SUM_TYPE(Message, msg, TARNVIK_APP_MESSAGES)
static_assert(std::variant_size_v<Message::Variant> == 41);

// The chat view's messages become `Message` one to one: the keys button the Brains route,
// every other the chat's own message of its meaning, wrapped in `Chat`.
Message chat_screen_message_to_message(chat::ChatScreenMessage m);

// The alternative of `m` when it holds a `T`.
template <class T>
const T* get_if(const Message& m) {
    return std::get_if<T>(&m.v);
}
template <class T>
bool holds(const Message& m) {
    return std::holds_alternative<T>(m.v);
}

// The variant name ("Navigate", "AiToken").
std::string_view message_name(const Message& m);

}  // namespace tarnvik::ui::state
