#pragma once
// What the chat uses of the zuveza memory: recall of memories for a prompt, recall of the
// previous conversation, the test whether a prompt asks about that conversation, and the
// extraction of memories after a finished turn. Thin forms over src/db/zuvezas with the
// chat's error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/kinds.hpp"
#include "db/zuvezas/recall.hpp"

namespace tarnvik::ui::services {

using db::zuvezas::MemoryKind;
using db::zuvezas::RecalledMemory;
using db::zuvezas::TrustTier;

// True when the lower-cased prompt holds one of the 29 phrases about the previous
// conversation ("onde paramos", "last chat", "上次聊天", ...).
bool mentions_previous_chat(std::string_view prompt);

// At most `limit` memories for `query`, best first, each cut to the character budget.
Result<std::vector<RecalledMemory>, std::string> recall_memories(
    db::DbConn& conn, std::string_view query, const std::optional<std::vector<double>>& vector,
    size_t limit, size_t char_budget);

// The latest other completed conversation as one memory; none when there is none.
Result<std::optional<RecalledMemory>, std::string> recall_previous_conversation(
    db::DbConn& conn, const std::optional<std::string>& current_session, size_t char_budget);

// Derives memories from the user message of a finished turn.
Result<void, std::string> extract_selective_memories(db::DbConn& conn, std::string_view session_id,
                                                     std::string_view user_message_id,
                                                     std::string_view answer_message_id);

}  // namespace tarnvik::ui::services
