#pragma once
#include <string>

#include "ai/stream/chat_types.hpp"

namespace tarnvik::ai {

// The one user message every brain receives: the non-blank sections in the order recent
// conversation, memory, attachment, prompt, unchanged, joined by a blank line.
std::string join_prompt_sections(const ChatRequest& request);

}  // namespace tarnvik::ai
