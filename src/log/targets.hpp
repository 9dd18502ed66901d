#pragma once
// Log targets of the program's own modules. The filter treats every target that begins
// with "tarnvik_ruvuze" as the program's own.
#include <string_view>

namespace tarnvik::log::targets {
inline constexpr std::string_view kDesktop = "tarnvik_ruvuze_lib::desktop";
inline constexpr std::string_view kTelemetry = "tarnvik_ruvuze_lib::telemetry";
inline constexpr std::string_view kDb = "tarnvik_ruvuze_lib::db";
inline constexpr std::string_view kAi = "tarnvik_ruvuze_lib::ai";
inline constexpr std::string_view kAiGguf = "tarnvik_ruvuze_lib::ai::gguf";
inline constexpr std::string_view kAiVram = "tarnvik_ruvuze_lib::ai::vram";
inline constexpr std::string_view kAiOcr = "tarnvik_ruvuze_lib::ai::ocr";
inline constexpr std::string_view kUi = "tarnvik_ruvuze_lib::ui";
inline constexpr std::string_view kUiApp = "tarnvik_ruvuze_lib::ui::app";
inline constexpr std::string_view kUiState = "tarnvik_ruvuze_lib::ui::state";
inline constexpr std::string_view kUiScriptoriumPanel =
    "tarnvik_ruvuze_lib::ui::components::scriptoriumpanel";
inline constexpr std::string_view kEnvstore = "tarnvik_ruvuze_lib::envstore";
// The GUI toolkit's own messages (Qt) and the GPU library's.
inline constexpr std::string_view kQt = "qt";
inline constexpr std::string_view kGpu = "gpu";
}  // namespace tarnvik::log::targets
