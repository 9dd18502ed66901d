#pragma once
// The record of the chat turn that the previous run left unfinished, kept in the
// application state until the operator restores or dismisses it.
#include <optional>
#include <string>

#include "db/sessions.hpp"

namespace tarnvik::ui::state {

// What the last run left behind: the prompt it never answered, the council draft it saved.
// Exists only when at least one of them does.
struct Recovery {
    std::optional<db::PendingPrompt> pending;
    std::optional<std::string> draft;
};

}  // namespace tarnvik::ui::state
