/*
 * Stores chat sessions with their messages and answers the questions asked about them: single
 * lookups, lists, counts and the prompt still waiting for a reply. Ids and creation times are made
 * here at insertion, in seconds, and the later ordering and time windows rest on them and on
 * rowid. Most calls prepare a fixed SQL text, bind, step and copy the columns out by position.
 * Failures are returned to the caller, except that the two overview lists, list_recent_sessions
 * and recent_session_activity, keep the rows they got before a failed step.
 */
#include "db/sessions.hpp"

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/raw_connection.hpp"
#include "db/schema.hpp"

namespace tarnvik::db {
namespace {

constexpr const char* kInsertSession =
    "INSERT INTO sessions (id, title, session_type, created_at) VALUES (?1, ?2, ?3, ?4)";
// metadata is not written. kLatestPending treats a missing status as 'pending', so a new user
// message starts out pending without a second statement.
constexpr const char* kInsertMessage =
    "INSERT INTO messages (id, session_id, role, advisor_id, content, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Both ids must match, so a message id belonging to another session is reported as not found.
constexpr const char* kGetMessage =
    "SELECT id, role, advisor_id, content, created_at FROM messages WHERE session_id = ?1 AND id = "
    "?2";
// created_at counts whole seconds, so a prompt and a quick reply may share one value; rowid then
// keeps them in the order they were inserted.
constexpr const char* kListMessages =
    "SELECT id, role, advisor_id, content, created_at FROM messages WHERE session_id = ?1 "
    "ORDER BY created_at ASC, rowid ASC";
constexpr const char* kSessionAgent = "SELECT agent_id FROM sessions WHERE id = ?1";
constexpr const char* kCountSessionsSince = "SELECT COUNT(*) FROM sessions WHERE created_at >= ?1";
// Each session's last message is one lookup in idx_messages_session (rowid is its tail),
// so the query costs one step per session, not one scan of the table per message.
constexpr const char* kLatestPending = R"sql(
SELECT s.id, s.title, m.id, m.content, m.created_at
FROM sessions s
JOIN messages m ON m.rowid = (SELECT MAX(last.rowid) FROM messages last WHERE last.session_id = s.id)
WHERE m.role = 'user'
  AND COALESCE(json_extract(m.metadata, '$.status'), 'pending') NOT IN ('cancelled', 'dismissed')
ORDER BY m.created_at DESC, m.rowid DESC
LIMIT 1
)sql";
// json_object builds a new value, so the whole metadata is replaced and any other key in it is
// gone. The role condition leaves messages of other roles unchanged.
constexpr const char* kSetStatus =
    "UPDATE messages SET metadata = json_object('status', ?1) "
    "WHERE session_id = ?2 AND id = ?3 AND role = 'user'";

// The count is a subquery rather than a join so that a session without messages still appears,
// with 0. COALESCE turns a NULL title or type into an empty string before it is read as text.
constexpr const char* kRecentSessions =
    "SELECT s.id, COALESCE(s.title, ''), COALESCE(s.session_type, ''), s.created_at, "
    "(SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id) "
    "FROM sessions s ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?1";
// The title is left as it is here, NULL included; recent_session_activity drops such rows after
// the limit has been applied.
constexpr const char* kSessionActivity =
    "SELECT title, (SELECT COUNT(*) FROM messages m WHERE m.session_id = s.id), created_at "
    "FROM sessions s ORDER BY created_at DESC LIMIT 3";
constexpr const char* kSessionExists = "SELECT 1 FROM sessions WHERE id = ?1";
// LENGTH counts characters of a text, not bytes: messages "olá" and "ok" give 5. SUM over no rows
// is NULL, so COALESCE is what lets a session that is empty or unknown pass single_integer, as 0.
constexpr const char* kSessionLength =
    "SELECT COALESCE(SUM(LENGTH(content)), 0) FROM messages WHERE session_id = ?1";
constexpr const char* kCountSessions = "SELECT COUNT(*) FROM sessions";
constexpr const char* kCountMessages = "SELECT COUNT(*) FROM messages";
// Read from the table's end: the first user message found is the answer.
constexpr const char* kLastPrompt =
    "SELECT content FROM messages WHERE role = 'user' ORDER BY rowid DESC LIMIT 1";

// The integer in column 0 of the statement's first row; a missing row or another type is
// an error.
DbResult<int64_t> single_integer(sqlite::Statement& st) {
    // The statement must be freshly prepared with its parameters bound, as this takes the first
    // step itself.
    auto row = st.step();
    if (!row) return Err(DbError(row.error()));
    if (!*row) return Err(DbError::no_rows());
    // Without this check SQLite would convert another type, and a text that is no number would be
    // returned as a plausible 0.
    if (st.column_type(0) != sqlite::ColumnType::Integer)
        return Err(DbError::sqlite(sqlite::kError, "column 0 is not an integer"));
    return st.column_int64(0);
}

// Serves both kGetMessage and kListMessages, which must therefore select the same five columns in
// the same order. advisor_id is the one column here that may be NULL.
StoredMessage read_message(const sqlite::Statement& st) {
    return StoredMessage{st.column_text(0), st.column_text(1), st.column_optional_text(2),
                         st.column_text(3), st.column_int64(4)};
}

}  // namespace

// The id is made before the insert and returned only if the insert succeeded, so a caller never
// holds the id of a session that was not stored.
DbResult<std::string> insert_session(DbConn& conn, std::string_view title,
                                     std::string_view session_type) {
    std::string id = new_prefixed_id("sess");
    TARNVIK_TRY(raw_connection(conn).execute(kInsertSession, id, title, session_type, unix_now()));
    return id;
}

// The session is not looked up first; session_exists answers that question separately.
DbResult<std::string> insert_message(DbConn& conn, std::string_view session_id,
                                     std::string_view role,
                                     std::optional<std::string_view> advisor_id,
                                     std::string_view content) {
    std::string id = new_prefixed_id("msg");
    TARNVIK_TRY(raw_connection(conn).execute(kInsertMessage, id, session_id, role, advisor_id,
                                             content, unix_now()));
    return id;
}

DbResult<std::optional<StoredMessage>> get_session_message(DbConn& conn,
                                                           std::string_view session_id,
                                                           std::string_view message_id) {
    auto st = raw_connection(conn).prepare(kGetMessage);
    if (!st) return Err(std::move(st).error());
    TARNVIK_TRY(st->bind_all(session_id, message_id));
    // Three outcomes are kept apart: a failed step is an error, a step without a row means no such
    // message, and otherwise the row is read.
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    if (!*row) return std::optional<StoredMessage>();
    return std::optional<StoredMessage>(read_message(*st));
}

DbResult<std::vector<StoredMessage>> list_session_messages(DbConn& conn,
                                                           std::string_view session_id) {
    auto st = raw_connection(conn).prepare(kListMessages);
    if (!st) return Err(std::move(st).error());
    TARNVIK_TRY(st->bind_all(session_id));
    // Unlike the overview lists, a failure here gives an error and no partial conversation.
    auto out = sqlite::read_rows(*st, read_message);
    if (!out) return Err(DbError(out.error()));
    return std::move(*out);
}

// Gives none both for an unknown session and for one whose agent_id is NULL.
DbResult<std::optional<int64_t>> session_agent_id(DbConn& conn, std::string_view session_id) {
    // The columns must be there before the SELECT is prepared, since SQLite refuses to prepare a
    // statement naming an unknown column. On an older file the first call therefore alters the
    // table, so even this read needs a connection that may write.
    TARNVIK_TRY(add_column_if_missing(conn, "sessions", "agent_id", "INTEGER"));
    TARNVIK_TRY(add_column_if_missing(conn, "sessions", "agent_name_snapshot", "TEXT"));
    TARNVIK_TRY(add_column_if_missing(conn, "sessions", "persona_version", "INTEGER"));
    auto st = raw_connection(conn).prepare(kSessionAgent);
    if (!st) return Err(std::move(st).error());
    TARNVIK_TRY(st->bind_all(session_id));
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    if (!*row) return std::optional<int64_t>();
    return st->column_optional_int64(0);
}

DbResult<int64_t> count_sessions_since(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kCountSessionsSince);
    if (!st) return Err(std::move(st).error());
    // The window is the last 86400 seconds, one day, with its start included: at time 1000000 it
    // counts sessions created from 913600 on.
    TARNVIK_TRY(st->bind_all(unix_now() - 86400));
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    return *row ? st->column_int64(0) : int64_t{0};
}

// Only the last message of each session is considered. If it is a reply, or a cancelled or
// dismissed prompt, the session drops out, and an earlier prompt in it is not taken instead. A
// 'failed' prompt still counts. So with A ending in a reply, B in a failed prompt of time 200 and
// C in a dismissed one of time 300, B's prompt is returned.
DbResult<std::optional<PendingPrompt>> latest_pending_user_message(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kLatestPending);
    if (!st) return Err(std::move(st).error());
    auto row = st->step();
    if (!row) return Err(std::move(row).error());
    if (!*row) return std::optional<PendingPrompt>();
    return std::optional<PendingPrompt>(PendingPrompt{st->column_text(0), st->column_text(1),
                                                      st->column_text(2), st->column_text(3),
                                                      st->column_int64(4)});
}

DbStatus set_message_status(DbConn& conn, std::string_view session_id, std::string_view message_id,
                            std::string_view status) {
    // Starting from "failed" makes it the result for every unknown word. The comparison is exact,
    // so "done" and "Pending" are both stored as "failed", and the statuses that kLatestPending
    // tests keep a fixed spelling.
    std::string_view normalized = "failed";
    for (std::string_view known : {"pending", "failed", "cancelled", "dismissed"}) {
        if (status == known) normalized = known;
    }
    // Success does not show that a row changed: unknown ids, or a message that is not the user's,
    // match nothing and are no error.
    TARNVIK_TRY(raw_connection(conn).execute(kSetStatus, normalized, session_id, message_id));
    return {};
}

DbResult<std::vector<SessionListRow>> list_recent_sessions(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kRecentSessions);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(kSessionListLimit));
    std::vector<SessionListRow> rows;
    // A failed step keeps the rows read before it.
    (void)sqlite::for_each_row(*st, [&](const sqlite::Statement& r) {
        rows.push_back({r.column_text(0), r.column_text(1), r.column_text(2), r.column_int64(3),
                        r.column_int64(4)});
    });
    return rows;
}

// May return fewer than three rows even when more sessions exist: if one of the three newest has a
// NULL title, the other two are returned and no fourth is fetched.
DbResult<std::vector<SessionActivity>> recent_session_activity(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kSessionActivity);
    if (!st) return Err(DbError(st.error()));
    std::vector<SessionActivity> rows;
    (void)sqlite::for_each_row(*st, [&](const sqlite::Statement& r) {
        if (r.column_type(0) != sqlite::ColumnType::Text ||
            r.column_type(1) != sqlite::ColumnType::Integer ||
            r.column_type(2) != sqlite::ColumnType::Integer) {
            // Skips this row alone; the iteration goes on with the next.
            return;
        }
        rows.push_back({r.column_text(0), r.column_int64(1), r.column_int64(2)});
    });
    return rows;
}

DbResult<bool> session_exists(DbConn& conn, std::string_view session_id) {
    auto st = raw_connection(conn).prepare(kSessionExists);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session_id));
    auto found = st->step();
    if (!found) return Err(DbError(found.error()));
    // The step result is itself the answer: true when a row was found, false when the id is
    // unknown.
    return *found;
}

DbResult<int64_t> session_content_length(DbConn& conn, std::string_view session_id) {
    auto st = raw_connection(conn).prepare(kSessionLength);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session_id));
    // A sum of integers stays an integer in SQLite, so it meets the type check there.
    return single_integer(*st);
}

DbResult<int64_t> count_all_sessions(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kCountSessions);
    if (!st) return Err(DbError(st.error()));
    return single_integer(*st);
}

DbResult<int64_t> count_all_messages(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kCountMessages);
    if (!st) return Err(DbError(st.error()));
    return single_integer(*st);
}

// Searches all sessions and ignores the status, so a cancelled or dismissed prompt can be the
// answer. Latest means the highest rowid, not the highest created_at.
DbResult<std::optional<std::string>> last_stored_prompt(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kLastPrompt);
    if (!st) return Err(DbError(st.error()));
    auto found = st->step();
    if (!found) return Err(DbError(found.error()));
    if (!*found) return std::optional<std::string>();
    return std::optional<std::string>(st->column_text(0));
}

}  // namespace tarnvik::db
