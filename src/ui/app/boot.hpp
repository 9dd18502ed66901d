#pragma once
// `app_boot`: the first state and the start-up tasks. It never fails: what can fail at boot
// reports later through the messages of its tasks.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "db/pool.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

// The five fonts carried inside the program, in load order.
inline constexpr std::array<std::string_view, 5> kBootFonts = {
    "Hanken Grotesk Regular", "Inter Regular", "JetBrains Mono Regular", "Noto Sans CJK SC Regular",
    "Symbola Regular"};

// What start-up could not do with the keyring, for the first state's notice: the provider
// keys' move timed out (they stay in .env), only the custom brains' move did (their keys
// stay in the database), or the keyring cannot be reached.
enum class StartupNotice : uint8_t { KeyringTimedOut, CustomKeysTimedOut, KeyringUnavailable };
common::UiText startup_notice_text(StartupNotice notice);

// The five font loads (through the services' font loader), the panels' bootstrap, the
// state, the provider keys' read (CredentialsLoaded), the embeddings upgrade and, with a
// pool, the research worker start.
std::pair<state::AppState, state::AppTask> app_boot(std::optional<db::DbPool> pool,
                                                    state::Services services = {});

// Completes at once with Module carrying Bootstrap.
state::AppTask panels_bootstrap_task();

}  // namespace tarnvik::ui::app
