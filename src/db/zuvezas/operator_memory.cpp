#include "db/zuvezas/operator_memory.hpp"

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/write_scope.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr const char* kEnsureSession =
    "INSERT OR IGNORE INTO sessions (id, title, session_type, created_at)\n"
    "         VALUES ('manual-zuvezas', 'Memórias do operador', 'chat', ?1)";
constexpr const char* kNextChunk =
    "SELECT COALESCE(MAX(chunk_index) + 1, 0)\n"
    "         FROM zuveza_memories WHERE session_id = 'manual-zuvezas'";
constexpr const char* kFactNode = "UPDATE zuveza_nodes SET kind = 'fact' WHERE id = ?1";

}  // namespace

DbResult<std::string> add_operator_memory(sqlite::Connection& conn, std::string_view text,
                                          MemoryKind kind) {
    const int64_t now = unix_now();
    const std::string content(text::trim_white_space(text));
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    TARNVIK_TRY(conn.execute(kEnsureSession, now));
    const std::string id = "manual-" + new_uuid_v4();
    int64_t chunk = 0;
    {
        auto st = conn.prepare(kNextChunk);
        if (!st) return Err(DbError(st.error()));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) {
            auto v = rows::integer(*st, 0);
            if (!v) return Err(std::move(v).error());
            chunk = *v;
        }
    }
    TARNVIK_TRY(insert_memory_chunk(conn, id, kOperatorSession, chunk, content));
    TARNVIK_TRY(upsert_memory_metadata(conn, id, kind, "operator", 1.0, TrustTier::OperatorApproved,
                                       std::nullopt, std::nullopt, std::nullopt, 0));
    if (kind == MemoryKind::Fact) TARNVIK_TRY(conn.execute(kFactNode, id));
    TARNVIK_TRY(scope->commit());
    return id;
}

// The same calls on a pooled connection.
DbResult<std::string> add_operator_memory(DbConn& conn, std::string_view text, MemoryKind kind) {
    return add_operator_memory(raw_connection(conn), text, kind);
}

}  // namespace tarnvik::db::zuvezas
