#pragma once
// One entry of the chat transcript: what the operator sent or what a brain answered.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnvik::ui::chat {

enum class ChatRole : uint8_t { User = 0, Assistant = 1 };

struct ChatEntry {
    std::string content;               // an answer starts empty and grows with the tokens
    std::optional<std::string> label;  // the model that answered (or the fallback label)
    ChatRole role = ChatRole::User;

    bool is_assistant() const { return role == ChatRole::Assistant; }
    bool operator==(const ChatEntry&) const = default;
};

}  // namespace tarnvik::ui::chat
