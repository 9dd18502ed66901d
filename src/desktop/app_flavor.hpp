#pragma once
// The application flavor: a process-wide cell set once at start-up. This program has one
// flavor, the desktop application; nothing behaves differently by it.
#include <cstdint>
#include <optional>

#include "base/result.hpp"

namespace tarnvik::desktop {

enum class AppFlavor : uint8_t { Desktop = 1 };

// Stores `flavor` when the cell is empty; a cell filled before the call is accepted. Fails
// with "application flavor initialization raced" when another thread filled it in between.
Status init_app_flavor(AppFlavor flavor = AppFlavor::Desktop);

std::optional<AppFlavor> app_flavor();

}  // namespace tarnvik::desktop
