#pragma once
// Log targets of the shell's modules.
#include <string_view>

namespace tarnvik::ui::state {
inline constexpr std::string_view kAppTarget = "tarnvik_ruvuze_lib::ui::app";
inline constexpr std::string_view kStateTarget = "tarnvik_ruvuze_lib::ui::state";
inline constexpr std::string_view kScriptoriumPanelTarget =
    "tarnvik_ruvuze_lib::ui::components::scriptoriumpanel";
}  // namespace tarnvik::ui::state
