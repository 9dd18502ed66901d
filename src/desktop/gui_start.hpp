#pragma once
// Starting the GUI toolkit with the application's identity and default text, then the
// application shell's window; start-up only knows this one function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/pool.hpp"

namespace tarnvik::desktop {

// What start-up could not do with the keyring, said in the window: the provider keys' move
// timed out, only the custom brains' move did, or the keyring cannot be reached.
enum class StartupNotice : uint8_t { KeyringTimedOut, CustomKeysTimedOut, KeyringUnavailable };

inline constexpr std::string_view kApplicationId = "org.tarnvik.Desktop";
inline constexpr int kDefaultTextSize = 16;

// TARNVIK_EXIT_AFTER_SHOW=1 closes the window as soon as it is shown, so tests and scripts
// can run the whole start-up and see the process end normally.
inline constexpr std::string_view kExitAfterShowVar = "TARNVIK_EXIT_AFTER_SHOW";

// Whether a display is there to show a window on (DISPLAY or WAYLAND_DISPLAY set).
bool display_available();

// Shows a fatal start-up error's text in a small window until it is dismissed, when a
// display is there; false when none is (or nothing was shown). A toolkit that cannot start
// ends the process with status 1.
bool show_fatal_error_window(const std::string& report);

// Routes Qt's own messages into the log under the target "qt".
void install_qt_log_bridge();

// Runs the toolkit's event loop with `pool` as the start argument until the window closes.
// An error when the toolkit cannot start or its loop ends with a failure.
// `notice` is what start-up could not do with the keyring, said in the window.
Status run_gui(const db::DbPool& pool, std::optional<StartupNotice> notice = std::nullopt);

}  // namespace tarnvik::desktop
