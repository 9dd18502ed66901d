#pragma once
#include "base/result.hpp"

namespace tarnvik::desktop {

// Start-up in its fixed order, then the GUI event loop until the window closes.
Status run();

// Runs `run`, prints a fatal error to standard error and returns the exit status.
int process_entry();

}  // namespace tarnvik::desktop
