#pragma once
// The chat's records kept in the application state: transcript entries and the savings
// receipt of the current request (both from ui/common), and the record of the turn that the
// previous run left unfinished.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sessions.hpp"
#include "ui/common/chat_records.hpp"

namespace tarnvik::ui::state {

using chat::ChatEntry;
using chat::ChatRole;
using chat::SavingsReceipt;

// What the last run left behind: the prompt it never answered, the council draft it saved.
// Exists only when at least one of them does.
struct Recovery {
    std::optional<db::PendingPrompt> pending;
    std::optional<std::string> draft;
};

}  // namespace tarnvik::ui::state
