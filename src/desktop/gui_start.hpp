#pragma once
// Starting the GUI toolkit with the application's identity and default text, then the
// application shell's window; start-up only knows this one function.
#include <string_view>

#include "base/result.hpp"
#include "db/pool.hpp"

namespace tarnvik::desktop {

inline constexpr std::string_view kApplicationId = "org.tarnvik.Desktop";
inline constexpr int kDefaultTextSize = 16;

// TARNVIK_EXIT_AFTER_SHOW=1 closes the window as soon as it is shown, so tests and scripts
// can run the whole start-up and see the process end normally.
inline constexpr std::string_view kExitAfterShowVar = "TARNVIK_EXIT_AFTER_SHOW";

// Routes Qt's own messages into the log under the target "qt".
void install_qt_log_bridge();

// Runs the toolkit's event loop with `pool` as the start argument until the window closes.
// An error when the toolkit cannot start or its loop ends with a failure.
Status run_gui(const db::DbPool& pool);

}  // namespace tarnvik::desktop
