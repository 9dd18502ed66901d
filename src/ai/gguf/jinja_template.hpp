#pragma once
// Chat templates that llama_chat_apply_template does not recognise, rendered as what they
// are: Jinja, through llama.cpp's own Jinja engine (its common library).
#include <string>

#include "base/result.hpp"

struct llama_model;

namespace tarnvik::ai::gguf {

// `source` rendered with a system and a user message and the assistant prefix; the model
// gives the BOS and EOS texts. A template without a system role gets the system text
// folded into the user message by the engine. The error is the engine's reason.
Result<std::string, std::string> render_jinja_chat(const llama_model* model,
                                                   const std::string& source,
                                                   const std::string& system,
                                                   const std::string& user, bool enable_thinking);

}  // namespace tarnvik::ai::gguf
