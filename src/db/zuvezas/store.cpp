/*
 * Writes, corrects, retires and lists memories in SQLite. A memory is spread over a node, a
 * vector, the memory row, metadata and source messages, tied together by ids. valid_to = 0 marks a
 * live row and a time in it a retired one; retiring keeps the rows and deletes only the node's
 * graph edges. forget_memory, supersede_memory and record_derived_fact open their own WriteScope,
 * which rolls back unless commit is reached, while insert_memory_chunk, add_memory_sources and
 * upsert_memory_metadata leave the grouping of their writes to the caller.
 */
#include "db/zuvezas/store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using sqlite::Blob;

// For a known id only the text and updated_at change. valid_to stays as it is, so writing to a
// retired id does not make it live again.
constexpr const char* kUpsertNode =
    "INSERT INTO zuveza_nodes (id, kind, content, metadata, valid_from, valid_to, created_at, "
    "updated_at)\n"
    "         VALUES (?1, 'memory_chunk', ?2, ?3, 0, 0, ?4, ?5)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "             content = excluded.content,\n"
    "             updated_at = excluded.updated_at";
// Vector and family are replaced together, since recall compares a vector only with a query vector
// of the same family.
constexpr const char* kUpsertVector =
    "INSERT INTO zuveza_embeddings (node_id, vector, family) VALUES (?1, ?2, ?3)\n"
    "         ON CONFLICT(node_id) DO UPDATE SET\n"
    "             vector = excluded.vector,\n"
    "             family = excluded.family";
// A repeated id keeps its first session_id and chunk_index, whatever the new call passes.
constexpr const char* kUpsertMemory =
    "INSERT INTO zuveza_memories (id, node_id, session_id, chunk_index, content, valid_from, "
    "valid_to, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, ?6, ?7)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "             content = excluded.content,\n"
    "             updated_at = excluded.updated_at";
// Gives a new memory the metadata row that recall's full-text join needs, and leaves an existing
// row alone.
constexpr const char* kDefaultMetadata =
    "INSERT OR IGNORE INTO zuveza_memory_metadata\n"
    "         (memory_id, memory_kind, confidence, source_role, extraction_version, created_at)\n"
    "         VALUES (?1, 'episode', 0.5, 'legacy', 1, ?2)";

constexpr const char* kLiveNode =
    "SELECT node_id FROM zuveza_memories WHERE id = ?1 AND valid_to = 0";
constexpr const char* kRetireMemory =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1 WHERE id = ?2";
constexpr const char* kRetireNode =
    "UPDATE zuveza_nodes SET valid_to = ?1, updated_at = ?1 WHERE id = ?2";
constexpr const char* kDeleteNodeEdges =
    "DELETE FROM zuveza_edges WHERE source_id = ?1 OR target_id = ?1";

// A memory without its node row is not found by this join. A missing metadata row is tolerated and
// read as version 0.
constexpr const char* kReadPredecessor =
    "SELECT m.node_id, m.session_id, m.chunk_index, n.metadata,\n"
    "                    COALESCE(meta.extraction_version, 0)\n"
    "             FROM zuveza_memories AS m\n"
    "             JOIN zuveza_nodes AS n ON n.id = m.node_id\n"
    "             LEFT JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "             WHERE m.id = ?1 AND m.valid_to = 0";
// With the valid_to test, the count of changed rows tells whether this call did the retiring.
constexpr const char* kRetireLiveMemory =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1\n"
    "         WHERE id = ?2 AND valid_to = 0";
// ?5 fills valid_from, created_at and updated_at, so the successor begins at the very time written
// to the predecessor's valid_to.
constexpr const char* kInsertSuccessorNode =
    "INSERT INTO zuveza_nodes\n"
    "         (id, kind, content, metadata, valid_from, valid_to, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, 0, ?5, ?5)";
constexpr const char* kInsertSuccessorVector =
    "INSERT INTO zuveza_embeddings (node_id, vector, family) VALUES (?1, ?2, ?3)";
constexpr const char* kInsertSuccessorMemory =
    "INSERT INTO zuveza_memories\n"
    "         (id, node_id, session_id, chunk_index, content, valid_from, valid_to, created_at, "
    "updated_at)\n"
    "         VALUES (?1, ?1, ?2, ?3, ?4, ?5, 0, ?5, ?5)";
constexpr const char* kInsertSuccessorMetadata =
    "INSERT INTO zuveza_memory_metadata\n"
    "         (memory_id, memory_kind, confidence, source_role, trust_tier,\n"
    "          extraction_version, created_at)\n"
    "         VALUES (?1, ?2, ?3, 'operator', 'operator_approved', ?4, ?5)";
// The ordinals are copied along, so the successor's lineage reads in the same order; the
// predecessor keeps its own rows.
constexpr const char* kCopyLineage =
    "INSERT INTO zuveza_memory_sources (memory_id, message_id, ordinal)\n"
    "         SELECT ?1, message_id, ordinal FROM zuveza_memory_sources WHERE memory_id = ?2";
constexpr const char* kRecordSupersession =
    "INSERT INTO zuveza_memory_supersessions (successor_id, predecessor_id, created_at)\n"
    "         VALUES (?1, ?2, ?3)";

constexpr const char* kReadMetadata =
    "SELECT memory_kind, confidence, source_role, trust_tier,\n"
    "                    source_document_id, source_document_version, content_hash, fresh_until\n"
    "             FROM zuveza_memory_metadata WHERE memory_id = ?1";
// message_id settles equal ordinals, which keeps the order repeatable.
constexpr const char* kReadLineage =
    "SELECT message_id FROM zuveza_memory_sources\n"
    "         WHERE memory_id = ?1 ORDER BY ordinal, message_id";
constexpr const char* kNextOrdinal =
    "SELECT COALESCE(MAX(ordinal) + 1, 0)\n"
    "         FROM zuveza_memory_sources WHERE memory_id = ?1";
constexpr const char* kInsertSource =
    "INSERT OR IGNORE INTO zuveza_memory_sources (memory_id, message_id, ordinal)\n"
    "             VALUES (?1, ?2, ?3)";
// For a known memory this overwrites everything except the key and created_at, and it sets
// extraction_version back to 1 even where corrections had raised it.
constexpr const char* kUpsertMetadata =
    "INSERT INTO zuveza_memory_metadata\n"
    "         (memory_id, memory_kind, confidence, source_role, trust_tier,\n"
    "          source_document_id, source_document_version, content_hash, fresh_until,\n"
    "          extraction_version, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, ?10)\n"
    "         ON CONFLICT(memory_id) DO UPDATE SET\n"
    "              memory_kind = excluded.memory_kind,\n"
    "              confidence = excluded.confidence,\n"
    "              source_role = excluded.source_role,\n"
    "              trust_tier = excluded.trust_tier,\n"
    "              source_document_id = excluded.source_document_id,\n"
    "              source_document_version = excluded.source_document_version,\n"
    "              content_hash = excluded.content_hash,\n"
    "              fresh_until = excluded.fresh_until,\n"
    "              extraction_version = excluded.extraction_version";

// Facts are told apart here by "-fact-" in the id, not by memory_kind, so a memory of kind fact
// under another id is counted with the rest.
constexpr const char* kCountLive =
    "SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0 AND id NOT LIKE '%-fact-%'";
constexpr const char* kCountFacts =
    "SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0 AND id LIKE '%-fact-%'";
constexpr const char* kCountRetired = "SELECT COUNT(*) FROM zuveza_memories WHERE valid_to != 0";

// Among rows with the same updated_at the higher rowid comes first. The columns stand in the order
// rows::memory expects.
constexpr const char* kRecentMemories =
    "SELECT m.id, m.session_id, m.chunk_index, m.content,\n"
    "       COALESCE(meta.memory_kind, 'episode'), COALESCE(meta.confidence, 0.5),\n"
    "       m.valid_from, m.valid_to, m.created_at, m.updated_at\n"
    "FROM zuveza_memories AS m\n"
    "LEFT JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0\n"
    "ORDER BY m.updated_at DESC, m.rowid DESC\n"
    "LIMIT ?1";

constexpr const char* kCountLiveRows = "SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0";
constexpr const char* kLiveBySession =
    "SELECT m.id, m.session_id, m.chunk_index, m.content,\n"
    "                COALESCE(meta.memory_kind, 'episode'), COALESCE(meta.confidence, 0.5),\n"
    "                m.valid_from, m.valid_to, m.created_at, m.updated_at\n"
    "         FROM zuveza_memories AS m\n"
    "         LEFT JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "         WHERE m.valid_to = 0\n"
    "         ORDER BY m.session_id, m.chunk_index";
// A session that already exists keeps its title, type and creation time.
constexpr const char* kEnsureSession =
    "INSERT OR IGNORE INTO sessions (id, title, session_type, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4)";
// Retired memories count as well, so their index is not handed out again. A session without
// memories starts at 0.
constexpr const char* kNextChunk =
    "SELECT COALESCE(MAX(chunk_index) + 1, 0) FROM zuveza_memories WHERE session_id = ?1";
constexpr const char* kMarkFactNode = "UPDATE zuveza_nodes SET kind = 'fact' WHERE id = ?1";

// std::clamp would let NaN through, and SQLite stores a bound NaN as NULL, which rows::real
// refuses on reading. NaN therefore becomes 0.0, while 1.7 becomes 1.0.
double clamp_confidence(double c) {
    if (std::isnan(c)) return 0.0;
    return std::clamp(c, 0.0, 1.0);
}

DbResult<int64_t> single_integer(sqlite::Connection& conn, const char* sql) {
    auto st = conn.prepare(sql);
    if (!st) return Err(DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    if (!*row) return int64_t{0};
    return rows::integer(*st, 0);
}

}  // namespace

// Writes node, vector, memory and default metadata under one id. The four statements have no scope
// of their own, so a caller that needs all or nothing must hold one, as record_derived_fact does.
// For an existing id the text and vector are replaced, while the metadata row and the node's JSON
// stay as first written.
DbStatus insert_memory_chunk(sqlite::Connection& conn, std::string_view id,
                             std::string_view session_id, int64_t chunk_index,
                             std::string_view content) {
    const int64_t now = unix_now();
    const EmbeddedText emb = embed_memory_text(content);
    const std::string blob = vector_to_blob(emb.vector);
    const nlohmann::json meta = {{"chunk_index", chunk_index}, {"session_id", session_id}};
    const std::string metadata = meta.dump();
    TARNVIK_TRY(conn.execute(kUpsertNode, id, content, metadata, now, now));
    TARNVIK_TRY(conn.execute(kUpsertVector, id, Blob{blob}, emb.family));
    TARNVIK_TRY(conn.execute(kUpsertMemory, id, id, session_id, chunk_index, content, now, now));
    TARNVIK_TRY(conn.execute(kDefaultMetadata, id, now));
    return {};
}

// Stamps the memory and its node with the same time and removes the node's edges. Returns false,
// with nothing written, when the id is unknown or already retired.
DbResult<bool> forget_memory(sqlite::Connection& conn, std::string_view id) {
    std::string node_id;
    {
        // This block ends the read statement before the write scope begins.
        auto st = conn.prepare(kLiveNode);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) return false;
        auto n = rows::text(*st, 0);
        if (!n) return Err(std::move(n).error());
        node_id = std::move(*n);
    }
    const int64_t now = unix_now();
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    TARNVIK_TRY(conn.execute(kRetireMemory, now, id));
    TARNVIK_TRY(conn.execute(kRetireNode, now, node_id));
    TARNVIK_TRY(conn.execute(kDeleteNodeEdges, node_id));
    TARNVIK_TRY(scope->commit());
    return true;
}

// Replaces a live memory with a new one holding the trimmed text. The predecessor stays as a
// retired row, linked through the supersession table. The successor takes over its session, chunk
// index, node metadata and lineage, but not its edges. Returns false, leaving successor_id
// untouched, when no live predecessor is found.
DbResult<bool> supersede_memory(sqlite::Connection& conn, std::string_view predecessor_id,
                                std::string_view text, double confidence, MemoryKind kind,
                                std::string* successor_id) {
    const std::string successor_text(text::trim_white_space(text));
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    std::string node_id, session_id;
    int64_t chunk_index = 0, extraction_version = 0;
    std::optional<std::string> node_metadata;
    {
        // The read happens inside the scope, and the values are copied out before the block ends
        // the statement.
        auto st = conn.prepare(kReadPredecessor);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(predecessor_id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) return false;  // the scope rolls back
        auto n = rows::text(*st, 0);
        if (!n) return Err(std::move(n).error());
        node_id = std::move(*n);
        auto s = rows::text(*st, 1);
        if (!s) return Err(std::move(s).error());
        session_id = std::move(*s);
        auto c = rows::integer(*st, 2);
        if (!c) return Err(std::move(c).error());
        chunk_index = *c;
        auto md = rows::optional_text(*st, 3);
        if (!md) return Err(std::move(md).error());
        node_metadata = std::move(*md);
        auto v = rows::integer(*st, 4);
        if (!v) return Err(std::move(v).error());
        extraction_version = *v;
    }
    const int64_t now = unix_now();
    const std::string successor = "memory-" + new_uuid_v4();
    const EmbeddedText emb = embed_memory_text(successor_text);
    const std::string blob = vector_to_blob(emb.vector);
    // Kinds other than Fact share one node kind; the exact kind is kept in the metadata row.
    const std::string_view node_kind = kind == MemoryKind::Fact ? "fact" : "memory_chunk";
    // The predecessor is retired before the successor is written, so a count of 0 can end the call
    // with no successor to undo.
    auto retired = conn.execute(kRetireLiveMemory, now, predecessor_id);
    if (!retired) return Err(DbError(retired.error()));
    if (*retired == 0) return false;  // retired meanwhile by another connection
    TARNVIK_TRY(conn.execute(kRetireNode, now, node_id));
    TARNVIK_TRY(conn.execute(kDeleteNodeEdges, node_id));
    TARNVIK_TRY(conn.execute(kInsertSuccessorNode, successor, node_kind, successor_text,
                             node_metadata, now));
    TARNVIK_TRY(conn.execute(kInsertSuccessorVector, successor, Blob{blob}, emb.family));
    TARNVIK_TRY(conn.execute(kInsertSuccessorMemory, successor, session_id, chunk_index,
                             successor_text, now));
    // The successor is operator-approved: the operator vouched for the corrected text, so
    // it gets at least the confidence that tier is recalled from (a document chunk at 0.65
    // would otherwise vanish from recall once corrected).
    const double successor_confidence = std::max(
        clamp_confidence(confidence), tier_rule(TrustTier::OperatorApproved).min_confidence);
    // The version counts on from the predecessor: 1 gives 2, and a memory without metadata, read
    // as 0, gives 1.
    TARNVIK_TRY(conn.execute(kInsertSuccessorMetadata, successor, memory_kind_name(kind),
                             successor_confidence, extraction_version + 1, now));
    TARNVIK_TRY(conn.execute(kCopyLineage, successor, predecessor_id));
    TARNVIK_TRY(conn.execute(kRecordSupersession, successor, predecessor_id, now));
    TARNVIK_TRY(scope->commit());
    // Set after the commit, so the caller does not receive the id of a memory that was rolled
    // back.
    if (successor_id) *successor_id = successor;
    return true;
}

// An empty optional means there is no metadata row, which is not an error; a memory without source
// messages still gives a value, with empty sources. Neither query looks at valid_to, so retired
// memories can be read too.
DbResult<std::optional<MemoryProvenance>> memory_metadata_and_sources(sqlite::Connection& conn,
                                                                      std::string_view id) {
    MemoryProvenance p;
    p.memory_id = std::string(id);
    {
        auto st = conn.prepare(kReadMetadata);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) return std::optional<MemoryProvenance>();
        auto kind = rows::text(*st, 0);
        if (!kind) return Err(std::move(kind).error());
        p.memory_kind = parse_memory_kind(*kind);
        auto conf = rows::real(*st, 1);
        if (!conf) return Err(std::move(conf).error());
        p.confidence = *conf;
        auto role = rows::text(*st, 2);
        if (!role) return Err(std::move(role).error());
        p.source_role = std::move(*role);
        auto tier = rows::text(*st, 3);
        if (!tier) return Err(std::move(tier).error());
        p.trust_tier = parse_trust_tier(*tier);
        auto doc = rows::optional_text(*st, 4);
        if (!doc) return Err(std::move(doc).error());
        p.source_document_id = std::move(*doc);
        auto ver = rows::optional_integer(*st, 5);
        if (!ver) return Err(std::move(ver).error());
        p.source_document_version = *ver;
        auto hash = rows::optional_text(*st, 6);
        if (!hash) return Err(std::move(hash).error());
        p.content_hash = std::move(*hash);
        auto fresh = rows::integer(*st, 7);
        if (!fresh) return Err(std::move(fresh).error());
        p.fresh_until = *fresh;
    }
    auto st = conn.prepare(kReadLineage);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(id));
    auto sources =
        sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::text(r, 0); });
    if (!sources) return Err(std::move(sources).error());
    p.sources = std::move(*sources);
    return std::optional<MemoryProvenance>(std::move(p));
}

// Appends after the highest stored ordinal: with 0, 1 and 2 present, the first new message gets 3.
// An ignored insert still uses up its number, so gaps can appear, but the order of message_ids
// holds. If one insert fails, the earlier ones stay unless the caller's transaction is rolled
// back.
DbStatus add_memory_sources(sqlite::Connection& conn, std::string_view id,
                            const std::vector<std::string>& message_ids) {
    if (message_ids.empty()) return {};
    int64_t next = 0;
    {
        auto st = conn.prepare(kNextOrdinal);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) {
            auto v = rows::integer(*st, 0);
            if (!v) return Err(std::move(v).error());
            next = *v;
        }
    }
    auto st = conn.prepare(kInsertSource);
    if (!st) return Err(DbError(st.error()));
    for (const auto& message : message_ids) {
        // SQLite refuses new bindings on a statement that was stepped and not yet reset.
        TARNVIK_TRY(st->reset());
        TARNVIK_TRY(st->bind_all(id, message, next));
        TARNVIK_TRY(st->run());
        ++next;
    }
    return {};
}

// Values are brought into range before they are stored: confidence into 0 to 1, and a negative
// fresh_until to 0, which recall reads as no expiry.
DbStatus upsert_memory_metadata(sqlite::Connection& conn, std::string_view memory_id,
                                MemoryKind kind, std::string_view source_role, double confidence,
                                TrustTier tier, std::optional<std::string_view> document_id,
                                std::optional<int64_t> document_version,
                                std::optional<std::string_view> content_hash, int64_t fresh_until) {
    TARNVIK_TRY(conn.execute(kUpsertMetadata, memory_id, memory_kind_name(kind),
                             clamp_confidence(confidence), source_role, trust_tier_name(tier),
                             document_id, document_version, content_hash,
                             std::max<int64_t>(fresh_until, 0), unix_now()));
    return {};
}

// The order is live memories without facts, live facts, retired. A retired fact counts only as
// retired, so no row is counted twice.
DbResult<std::array<int64_t, 3>> count_memories(sqlite::Connection& conn) {
    std::array<int64_t, 3> out{};
    const char* sql[] = {kCountLive, kCountFacts, kCountRetired};
    for (size_t i = 0; i < 3; ++i) {
        auto v = single_integer(conn, sql[i]);
        if (!v) return Err(std::move(v).error());
        out[i] = *v;
    }
    return out;
}

DbResult<std::vector<ZuvezaMemory>> list_recent_memories(sqlite::Connection& conn, size_t limit) {
    auto st = conn.prepare(kRecentMemories);
    if (!st) return Err(DbError(st.error()));
    // Without the clamp a limit above the int64 maximum would turn negative, which SQLite takes as
    // no limit.
    const auto bound = static_cast<int64_t>(
        std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    TARNVIK_TRY(st->bind_all(bound));
    return sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::memory(r); });
}

// Facts are included, unlike in the first number of count_memories. A missing row is an error
// here, where single_integer returns 0.
DbResult<int64_t> count_live_memory_rows(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kCountLiveRows);
    if (!st) return Err(DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    if (!*row) return Err(DbError::no_rows());
    return st->column_int64(0);
}

// There is no LIMIT, so the whole live store is held in memory at once.
DbResult<std::vector<ZuvezaMemory>> list_live_memories_by_session(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kLiveBySession);
    if (!st) return Err(DbError(st.error()));
    return sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::memory(r); });
}

// The order of the steps matters. insert_memory_chunk writes default metadata (episode, 0.5) and
// the node kind 'memory_chunk', so the fact's metadata and node kind must come after it to replace
// them. Recording a known memory_id again renews text and metadata but keeps its first chunk
// index. A failure at any step leaves the scope uncommitted, and the session row is undone with
// the rest.
DbStatus record_derived_fact(DbConn& conn, const DerivedFact& fact) {
    auto& c = raw_connection(conn);
    auto scope = WriteScope::begin(c);
    if (!scope) return Err(std::move(scope).error());
    TARNVIK_TRY(c.execute(kEnsureSession, fact.session_id, fact.session_title, fact.session_type,
                          unix_now()));
    auto st = c.prepare(kNextChunk);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(fact.session_id));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    const int64_t chunk = *row ? st->column_int64(0) : 0;
    // Assigning an empty statement ends the read of the memories table before the inserts write to
    // it.
    st = sqlite::Statement();
    TARNVIK_TRY(insert_memory_chunk(c, fact.memory_id, fact.session_id, chunk, fact.content));
    // The fact is stored whatever its confidence, but recall's trusted full-text list admits the
    // derived tier only from 0.75 up: one at 0.70 is kept, yet not found there.
    TARNVIK_TRY(upsert_memory_metadata(c, fact.memory_id, MemoryKind::Fact, fact.source_role,
                                       fact.confidence, TrustTier::Derived, std::nullopt,
                                       std::nullopt, std::nullopt, 0));
    TARNVIK_TRY(c.execute(kMarkFactNode, fact.memory_id));
    return scope->commit();
}

// The same calls on a pooled connection.
DbResult<std::array<int64_t, 3>> count_memories(DbConn& conn) {
    return count_memories(raw_connection(conn));
}

DbResult<std::vector<ZuvezaMemory>> list_recent_memories(DbConn& conn, size_t limit) {
    return list_recent_memories(raw_connection(conn), limit);
}

DbResult<std::optional<MemoryProvenance>> memory_metadata_and_sources(DbConn& conn,
                                                                      std::string_view id) {
    return memory_metadata_and_sources(raw_connection(conn), id);
}

DbResult<bool> forget_memory(DbConn& conn, std::string_view id) {
    return forget_memory(raw_connection(conn), id);
}

DbResult<bool> supersede_memory(DbConn& conn, std::string_view predecessor_id,
                                std::string_view text, double confidence, MemoryKind kind,
                                std::string* successor_id) {
    return supersede_memory(raw_connection(conn), predecessor_id, text, confidence, kind,
                            successor_id);
}

}  // namespace tarnvik::db::zuvezas
