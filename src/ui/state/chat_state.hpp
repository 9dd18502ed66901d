#pragma once
// The chat's records kept in the application state: transcript entries, the savings
// receipt of the current request, and the record of the turn that the previous run left
// unfinished.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sessions.hpp"
#include "ui/chat/chat_entry.hpp"

namespace tarnvik::ui::state {

using chat::ChatEntry;
using chat::ChatRole;

// The last ZuvezaReceipt of the current request: estimated tokens sent with it and of the
// whole session.
struct SavingsReceipt {
    uint64_t request = 0;
    uint64_t sent_tokens = 0;
    uint64_t baseline_tokens = 0;
    bool operator==(const SavingsReceipt&) const = default;
};

// What the last run left behind: the prompt it never answered, the council draft it saved.
// Exists only when at least one of them does.
struct Recovery {
    std::optional<db::PendingPrompt> pending;
    std::optional<std::string> draft;
};

}  // namespace tarnvik::ui::state
