#pragma once
// The model in use for each built-in provider: its override variable when set and not
// blank (returned as set), else the built-in default.
#include <string>
#include <string_view>

namespace tarnvik::ai {

// "opencode" and "zai" default to "glm-5.2", "moonshot" to "kimi-k2.7-code", "openai" to
// "gpt-5.6-luna", "anthropic" to "claude-haiku-4-5", "gemini" to "gemini-3.5-flash"; any
// other id gives "" without reading the environment.
std::string provider_model(std::string_view provider_id);

}  // namespace tarnvik::ai
