#pragma once
// The chat's records kept in the application state: one transcript entry, and the record of
// the turn that the previous run left unfinished.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sessions.hpp"

namespace tarnvik::ui::state {

enum class ChatRole : uint8_t { User = 0, Assistant = 1 };

struct ChatEntry {
    std::string content;
    std::optional<std::string> label;  // route label of an answer
    ChatRole role = ChatRole::User;

    bool is_assistant() const { return role == ChatRole::Assistant; }
    bool operator==(const ChatEntry&) const = default;
};

// What the last run left behind: the prompt it never answered, the council draft it saved.
// Exists only when at least one of them does.
struct Recovery {
    std::optional<db::PendingPrompt> pending;
    std::optional<std::string> draft;
};

}  // namespace tarnvik::ui::state
