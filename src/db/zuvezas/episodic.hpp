#pragma once
// Recall of the previous conversation: whether a prompt asks about it, and a compact
// transcript of the latest other completed chat (title, first question, last turns).
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/recall.hpp"

namespace tarnvik::db::zuvezas {

// True when the lower-cased prompt holds one of the 29 phrases ("onde paramos", "last
// chat", "上次聊天", ...).
bool mentions_previous_chat(std::string_view prompt);

// White space runs collapsed to one space and trimmed; longer than n characters: the first
// n − 3 and "...".
std::string truncate_chars(std::string_view text, size_t n);

// The latest other chat or conclave session with a non-blank answer, as one memory; none
// when there is none or the budget is below 80.
DbResult<std::optional<RecalledMemory>> recall_previous_conversation(
    DbConn& conn, const std::optional<std::string>& current_session, size_t char_budget);

}  // namespace tarnvik::db::zuvezas
