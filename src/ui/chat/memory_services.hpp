#pragma once
// What the chat uses of the zuveza memory: recall of memories for a prompt, recall of the
// previous conversation, the test whether a prompt asks about that conversation, and the
// extraction of memories after a finished turn.
//
// STAND-IN until the memory is built: `mentions_previous_chat` is the real test, but
// `recall_memories` recalls nothing, `recall_previous_conversation` answers that the history
// cannot be read yet (so the brain is told so instead of "no earlier conversation"), and
// `extract_selective_memories` stores nothing. The memory replaces this file's .cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "ui/state/messages/neighbour_records.hpp"

namespace tarnvik::ui::chat {

using state::MemoryKind;

// How far a memory is trusted, lowest first.
enum class TrustTier : uint8_t {
    Quarantined,
    Reference,
    Derived,
    Operator,
    OperatorApproved,
    SystemPolicy,
};

// One recall result, fields in the memory's order.
struct RecalledMemory {
    std::optional<int64_t> source_document_version;
    std::string memory_id;
    std::string session_id;
    std::string excerpt;
    std::string source_role;
    std::vector<std::string> lineage;  // source message ids
    std::optional<std::string> source_document_id;
    double confidence = 0.0;
    bool is_fact = false;
    MemoryKind kind = MemoryKind::Episode;
    TrustTier trust_tier = TrustTier::Quarantined;
};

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

}  // namespace tarnvik::ui::chat
