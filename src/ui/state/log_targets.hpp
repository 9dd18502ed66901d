#pragma once
// Log targets of the shell's modules (kept with the others in log/targets.hpp, so modules
// below the application state log under the same names).
#include <string_view>

#include "log/targets.hpp"

namespace tarnvik::ui::state {
inline constexpr std::string_view kAppTarget = log::targets::kUiApp;
inline constexpr std::string_view kStateTarget = log::targets::kUiState;
inline constexpr std::string_view kScriptoriumPanelTarget = log::targets::kUiScriptoriumPanel;
}  // namespace tarnvik::ui::state
