#pragma once
// The chat logs under the application's target, as it did when it lived in the shell.
#include <string_view>

#include "log/targets.hpp"

namespace tarnvik::ui::chat {
inline constexpr std::string_view kChatLogTarget = log::targets::kUiApp;
}  // namespace tarnvik::ui::chat
