#pragma once
// The chat's records that its view shows and the shell keeps: one transcript entry (what the
// operator sent or what a brain answered) and the savings receipt of the current request.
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

// The last ZuvezaReceipt of the current request: estimated tokens sent with it and of the
// whole session.
struct SavingsReceipt {
    uint64_t request = 0;
    uint64_t sent_tokens = 0;
    uint64_t baseline_tokens = 0;
    bool operator==(const SavingsReceipt&) const = default;
};

}  // namespace tarnvik::ui::chat
