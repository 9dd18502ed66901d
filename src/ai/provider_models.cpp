#include "ai/provider_models.hpp"

#include <optional>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai {
namespace {

std::optional<std::string_view> default_model(std::string_view id) {
    if (id == "opencode" || id == "zai") return "glm-5.2";
    if (id == "moonshot") return "kimi-k2.7-code";
    if (id == "openai") return "gpt-5.6-luna";
    if (id == "anthropic") return "claude-haiku-4-5";
    if (id == "gemini") return "gemini-3.5-flash";
    return std::nullopt;
}

}  // namespace

std::string provider_model(std::string_view provider_id) {
    auto fallback = default_model(provider_id);
    auto variable = endpoint::model_env_var_for_provider(provider_id);
    if (!fallback || !variable) return {};
    auto value = envstore::get(*variable);
    if (value && endpoint::is_valid_utf8(*value) && !endpoint::is_blank(*value)) return *value;
    return std::string(*fallback);
}

}  // namespace tarnvik::ai
