// The chat's memory services over the zuveza store (see memory_services.hpp).
#include "ui/services/memory_services.hpp"

#include "db/zuvezas/episodic.hpp"
#include "db/zuvezas/extraction.hpp"

namespace tarnvik::ui::services {

// The db::zuvezas qualifier is needed: without it the name would find this function itself and the
// call would never end.
bool mentions_previous_chat(std::string_view prompt) {
    return db::zuvezas::mentions_previous_chat(prompt);
}

// The store's error becomes its display text, so callers handle a plain string and no database
// type; a found list is moved out, not copied.
Result<std::vector<RecalledMemory>, std::string> recall_memories(
    db::DbConn& conn, std::string_view query, const std::optional<std::vector<double>>& vector,
    size_t limit, size_t char_budget) {
    auto r = db::zuvezas::recall_memories(conn, query, vector, limit, char_budget);
    if (!r) return Err(r.error().display());
    return std::move(r).value();
}

// Two results must be kept apart: an error means the history could not be read, while success with
// an empty optional means that there is no earlier conversation. build_episodic_recall_block
// renders the second as status=not_found.
Result<std::optional<RecalledMemory>, std::string> recall_previous_conversation(
    db::DbConn& conn, const std::optional<std::string>& current_session, size_t char_budget) {
    auto r = db::zuvezas::recall_previous_conversation(conn, current_session, char_budget);
    if (!r) return Err(r.error().display());
    return std::move(r).value();
}

// Success carries no value, so a caller learns that the extraction ran, not whether it derived a
// memory.
Result<void, std::string> extract_selective_memories(db::DbConn& conn, std::string_view session_id,
                                                     std::string_view user_message_id,
                                                     std::string_view answer_message_id) {
    auto r = db::zuvezas::extract_selective_memories(conn, session_id, user_message_id,
                                                     answer_message_id);
    if (!r) return Err(r.error().display());
    return {};
}

}  // namespace tarnvik::ui::services
