#pragma once
// The zuveza store: one graph node per memory with its stored vector, the memory row, its
// metadata (kind, confidence, tier, provenance), its lineage back to chat messages and the
// record of which memory replaced which. Retiring stamps valid_to; rows are never deleted,
// only edges. Every operation runs on the connection it is given; failures are the
// database error unchanged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"
#include "db/zuvezas/kinds.hpp"

namespace tarnvik::db::zuvezas {

struct ZuvezaMemory {
    std::string id;
    std::string session_id;
    int64_t chunk_index = 0;
    std::string content;
    MemoryKind memory_kind = MemoryKind::Episode;
    double confidence = 0.5;
    int64_t valid_from = 0;
    int64_t valid_to = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;

    bool operator==(const ZuvezaMemory&) const = default;
};

struct MemoryProvenance {
    std::string memory_id;
    MemoryKind memory_kind = MemoryKind::Episode;
    double confidence = 0.0;
    std::string source_role;
    TrustTier trust_tier = TrustTier::Quarantined;
    std::optional<std::string> source_document_id;
    std::optional<int64_t> source_document_version;
    std::optional<std::string> content_hash;
    int64_t fresh_until = 0;
    std::vector<std::string> sources;  // lineage, by ordinal

    bool operator==(const MemoryProvenance&) const = default;
};

// Stores or refreshes one chunk: node, vector, memory row and a default metadata row when
// none exists. No transaction of its own (callers wrap it with theirs).
DbStatus insert_memory_chunk(sqlite::Connection& conn, std::string_view id,
                             std::string_view session_id, int64_t chunk_index,
                             std::string_view content);

// Retires a live memory and its node and deletes the node's edges; false when not live.
DbResult<bool> forget_memory(sqlite::Connection& conn, std::string_view id);

// Replaces a live memory by a corrected, operator-approved successor; false when the
// predecessor is not live. The successor's confidence is `confidence`, raised to the
// operator-approved recall minimum when below it, so a correction is always recallable. The
// successor's id (also its node id) goes to `successor_id` when given.
DbResult<bool> supersede_memory(sqlite::Connection& conn, std::string_view predecessor_id,
                                std::string_view text, double confidence, MemoryKind kind,
                                std::string* successor_id = nullptr);

DbResult<std::optional<MemoryProvenance>> memory_metadata_and_sources(sqlite::Connection& conn,
                                                                      std::string_view id);

// Appends message ids to the lineage (a repeated id is ignored, its ordinal left unused).
DbStatus add_memory_sources(sqlite::Connection& conn, std::string_view id,
                            const std::vector<std::string>& message_ids);

// The one writer of a memory's metadata row (confidence clamped to 0..1, fresh_until ≥ 0).
DbStatus upsert_memory_metadata(sqlite::Connection& conn, std::string_view memory_id,
                                MemoryKind kind, std::string_view source_role, double confidence,
                                TrustTier tier, std::optional<std::string_view> document_id,
                                std::optional<int64_t> document_version,
                                std::optional<std::string_view> content_hash, int64_t fresh_until);

// Live memories whose id lacks "-fact-", live facts, retired memories.
DbResult<std::array<int64_t, 3>> count_memories(sqlite::Connection& conn);

// The newest live memories, at most `limit`.
DbResult<std::vector<ZuvezaMemory>> list_recent_memories(sqlite::Connection& conn, size_t limit);

// DbConn forms for the callers that hold a pooled connection.
DbResult<std::array<int64_t, 3>> count_memories(DbConn& conn);
DbResult<std::vector<ZuvezaMemory>> list_recent_memories(DbConn& conn, size_t limit);

DbResult<std::optional<MemoryProvenance>> memory_metadata_and_sources(DbConn& conn,
                                                                      std::string_view id);
DbResult<bool> forget_memory(DbConn& conn, std::string_view id);
DbResult<bool> supersede_memory(DbConn& conn, std::string_view predecessor_id,
                                std::string_view text, double confidence, MemoryKind kind,
                                std::string* successor_id = nullptr);

// Every live memory row (facts included).
DbResult<int64_t> count_live_memory_rows(DbConn& conn);

// Every live memory, by session and then chunk (the memory map's order).
DbResult<std::vector<ZuvezaMemory>> list_live_memories_by_session(DbConn& conn);

// A fact the machine made for the operator's request, written all-or-nothing: its session
// (made, created now, when missing), the memory chunk `memory_id` after the session's last
// chunk, its metadata (kind fact, trust derived, `source_role`, `confidence`, no document)
// and its node marked a fact.
struct DerivedFact {
    std::string_view memory_id;
    std::string_view session_id;
    std::string_view session_title;
    std::string_view session_type;
    std::string_view source_role;
    double confidence = 0.5;
    std::string_view content;
};
DbStatus record_derived_fact(DbConn& conn, const DerivedFact& fact);

}  // namespace tarnvik::db::zuvezas
