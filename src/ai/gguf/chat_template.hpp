#pragma once
// Rendering a system text and a user text through the model's chat template: an operator
// override, the template stored in the model, or a built-in one picked from the model's
// architecture and name; a retry without the system role; the thinking-block prefill.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/gguf/settings.hpp"
#include "base/result.hpp"

struct llama_model;

namespace tarnvik::ai::gguf {

struct GgufModelIdentity {
    std::string architecture;
    std::string name;
};

GgufModelIdentity gguf_model_identity(const llama_model* model,
                                      const std::filesystem::path& model_path);

// A built-in template name for "{architecture} {name}", or none.
std::optional<std::string> fallback_chat_template_name(std::string_view architecture,
                                                       std::string_view name);

// Closes the thinking block when thinking is off and the model's template knows one.
std::string apply_thinking_prefill(std::string prompt,
                                   const std::optional<std::string>& template_text,
                                   bool thinking_enabled);

Result<std::string, std::string> render_chat_prompt(const llama_model* model,
                                                    const std::filesystem::path& model_path,
                                                    const std::string& system,
                                                    const std::string& user, const GgufEnv& env);

}  // namespace tarnvik::ai::gguf
