#pragma once
// Sessions and their messages: creation, read-back, the prompt status kept in a user
// message's metadata, and the interrupted prompt offered for retry after a restart.
// Every database error is returned unchanged; none of these opens a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db {

struct StoredMessage {
    std::string id;
    std::string role;
    std::optional<std::string> advisor_id;
    std::string content;
    int64_t created_at = 0;

    bool operator==(const StoredMessage&) const = default;
};

struct PendingPrompt {
    std::string session_id;
    std::string session_title;
    std::string message_id;
    std::string content;
    int64_t created_at = 0;

    bool operator==(const PendingPrompt&) const = default;
};

// "sess-{uuid}", created now; returns the id.
DbResult<std::string> insert_session(DbConn& conn, std::string_view title,
                                     std::string_view session_type);

// "msg-{uuid}", created now, metadata null (so a user message counts as pending).
DbResult<std::string> insert_message(DbConn& conn, std::string_view session_id,
                                     std::string_view role,
                                     std::optional<std::string_view> advisor_id,
                                     std::string_view content);

DbResult<std::optional<StoredMessage>> get_session_message(DbConn& conn,
                                                           std::string_view session_id,
                                                           std::string_view message_id);

// In order of created_at, then insertion.
DbResult<std::vector<StoredMessage>> list_session_messages(DbConn& conn,
                                                           std::string_view session_id);

// Adds the agent columns of sessions when missing, then reads agent_id.
DbResult<std::optional<int64_t>> session_agent_id(DbConn& conn, std::string_view session_id);

// Sessions created during the last 86400 s (a session exactly 86400 s old counts).
DbResult<int64_t> count_sessions_since(DbConn& conn);

// The newest user message that is the last message of its session and whose status is
// neither 'cancelled' nor 'dismissed'.
DbResult<std::optional<PendingPrompt>> latest_pending_user_message(DbConn& conn);

// One row of the history list: NULL title and type read "".
struct SessionListRow {
    std::string id;
    std::string title;
    std::string session_type;
    int64_t created_at = 0;
    int64_t message_count = 0;
};
inline constexpr int64_t kSessionListLimit = 50;
// The newest 50 sessions, newest first (ties: the later insert first). A step that fails
// ends the list with the rows read before it; only a statement that cannot be prepared is
// an error.
DbResult<std::vector<SessionListRow>> list_recent_sessions(DbConn& conn);

// The newest three sessions with a text title, newest first, for the activity list. Rows
// whose title is not text are skipped; a step that fails ends the list.
struct SessionActivity {
    std::string title;
    int64_t message_count = 0;
    int64_t created_at = 0;
};
DbResult<std::vector<SessionActivity>> recent_session_activity(DbConn& conn);

DbResult<bool> session_exists(DbConn& conn, std::string_view session_id);
// The characters of every message of the session summed (0 for none).
DbResult<int64_t> session_content_length(DbConn& conn, std::string_view session_id);
DbResult<int64_t> count_all_sessions(DbConn& conn);
DbResult<int64_t> count_all_messages(DbConn& conn);
// The content of the user message stored last (by insertion), of any session.
DbResult<std::optional<std::string>> last_stored_prompt(DbConn& conn);

// Replaces the metadata of a user message with {"status": status}; a status other than
// "pending", "failed", "cancelled" or "dismissed" is written as "failed".
DbStatus set_message_status(DbConn& conn, std::string_view session_id, std::string_view message_id,
                            std::string_view status);

}  // namespace tarnvik::db
