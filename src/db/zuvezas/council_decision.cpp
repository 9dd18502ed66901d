/*
 * Turns an approved council text into a memory of its session. The text is trimmed and checked
 * first, then one write scope covers picking a chunk number, storing the memory, its metadata and
 * its node kind, and linking the session's messages as sources. The later writes address what the
 * insert stored by the same id, so the insert has to come first. An error returns before the
 * commit, which is what keeps partial work from staying.
 */
#include "db/zuvezas/council_decision.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/digest.hpp"
#include "base/text/text.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/write_scope.hpp"

namespace tarnvik::db::zuvezas {
namespace {

// MAX over no rows is NULL, and NULL + 1 is NULL too, so COALESCE starts an empty session at 0. A
// session whose highest index is 4 continues at 5, even when lower numbers are free.
constexpr const char* kNextChunk =
    "SELECT COALESCE(MAX(chunk_index) + 1, 0) FROM zuveza_memories WHERE session_id = ?1";
constexpr const char* kMarkDecision = "UPDATE zuveza_nodes SET kind = 'decision' WHERE id = ?1";
// The rowid breaks ties, so messages with the same created_at keep a fixed order.
constexpr const char* kSessionMessages =
    "SELECT id FROM messages WHERE session_id = ?1 ORDER BY created_at, rowid";

DbResult<int64_t> next_chunk_index(sqlite::Connection& conn, std::string_view session_id) {
    auto st = conn.prepare(kNextChunk);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session_id));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    return *row ? st->column_int64(0) : 0;
}

DbResult<std::vector<std::string>> session_message_ids(sqlite::Connection& conn,
                                                       std::string_view session_id) {
    auto st = conn.prepare(kSessionMessages);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session_id));
    auto ids = sqlite::read_rows(*st, [](const sqlite::Statement& r) { return r.column_text(0); });
    if (!ids) return Err(DbError(ids.error()));
    return std::move(*ids);
}

}  // namespace

DbResult<std::string> promote_council_decision(sqlite::Connection& conn,
                                               std::string_view session_id,
                                               std::string_view approved) {
    // Trimming comes before the emptiness check, so whitespace alone is rejected, and before the
    // hash, which therefore covers exactly the text passed to the insert.
    const std::string content(text::trim_white_space(approved));
    if (content.empty())
        return Err(DbError::sqlite(sqlite::kMisuse,
                                   "Invalid parameter name: empty approved Council report"));
    const std::string id = "council-approved-" + std::string(session_id);
    // One scope: a failed step leaves no memory without its metadata or lineage.
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    auto chunk = next_chunk_index(conn, session_id);
    if (!chunk) return Err(std::move(chunk).error());
    TARNVIK_TRY(insert_memory_chunk(conn, id, session_id, *chunk, content));
    const std::string hash = sha256_hex(content);
    TARNVIK_TRY(upsert_memory_metadata(conn, id, MemoryKind::Decision, "council_approved", 0.9,
                                       TrustTier::OperatorApproved, std::nullopt, std::nullopt,
                                       std::string_view(hash), 0));
    // The node is addressed by the memory's id. An UPDATE that matches no row is not an error in
    // SQLite, so running this before the insert would silently mark nothing.
    TARNVIK_TRY(conn.execute(kMarkDecision, id));
    auto lineage = session_message_ids(conn, session_id);
    if (!lineage) return Err(std::move(lineage).error());
    TARNVIK_TRY(add_memory_sources(conn, id, *lineage));
    TARNVIK_TRY(scope->commit());
    return id;
}

// The same calls on a pooled connection.
DbResult<std::string> promote_council_decision(DbConn& conn, std::string_view session_id,
                                               std::string_view approved) {
    return promote_council_decision(raw_connection(conn), session_id, approved);
}

}  // namespace tarnvik::db::zuvezas
