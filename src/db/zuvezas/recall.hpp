#pragma once
// Trust-aware hybrid recall: a full-text (bm25) list and a vector list fused by reciprocal
// rank, admitted by tier, confidence and freshness, weighed by tier, cut relative to the
// best, each memory reduced to its most relevant sentences within a character budget, and
// near-duplicate excerpts dropped. The results are untrusted context for a prompt.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite/fwd.hpp"
#include "db/zuvezas/kinds.hpp"
#include "db/zuvezas/store.hpp"

namespace tarnvik::db::zuvezas {

struct RecallCandidate {
    std::string node_id;
    std::optional<uint64_t> lexical_rank;  // 1-based in the full-text list
    std::optional<uint64_t> vector_rank;   // 1-based in the vector list
    ZuvezaMemory memory;
    double fused_score = 0.0;
    double cosine = 0.0;  // 0 when only in the full-text list
};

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

    bool operator==(const RecalledMemory&) const = default;
};

// A row of the vector list takes part in recall only above this similarity: a memory that
// shares nothing with the query (cosine 0, or below) is no candidate unless the full-text
// list matched it. Both ways of reading the vector list pass through this one rule.
inline constexpr double kMinVectorSimilarity = 0.05;

// How the vector list is read: from the decoded-vector cache, or row by row through SQLite
// (the reference; same results).
enum class VectorScan : uint8_t { Cached, Direct };

// Up to n candidates, highest fused score first; each matched the full-text query or has a
// vector similarity above kMinVectorSimilarity. The model's vector of the query (when the
// Model2Vec model is loaded) meets the 'm2v' rows, `hash_query` the 'hash' rows and
// `external` the 'bge' rows, each only at equal length.
DbResult<std::vector<RecallCandidate>> gather_recall_candidates(
    sqlite::Connection& conn, std::string_view query, std::span<const double> hash_query,
    const std::optional<std::vector<double>>& external, size_t n, bool trust_limited,
    VectorScan scan = VectorScan::Cached);

// At most `limit` memories for `query`, best first, within `char_budget`.
DbResult<std::vector<RecalledMemory>> recall_memories(
    sqlite::Connection& conn, std::string_view query,
    const std::optional<std::vector<double>>& external, size_t limit, size_t char_budget,
    VectorScan scan = VectorScan::Cached);

// The same two on a checked-out pool connection.
DbResult<std::vector<RecallCandidate>> gather_recall_candidates(
    DbConn& conn, std::string_view query, std::span<const double> hash_query,
    const std::optional<std::vector<double>>& external, size_t n, bool trust_limited,
    VectorScan scan = VectorScan::Cached);
DbResult<std::vector<RecalledMemory>> recall_memories(
    DbConn& conn, std::string_view query, const std::optional<std::vector<double>>& external,
    size_t limit, size_t char_budget, VectorScan scan = VectorScan::Cached);

// The excerpt of one memory's content for `query_words` within `cap` characters.
std::string build_recall_excerpt(std::string_view content,
                                 const std::vector<std::string>& query_words, size_t cap);

// The full-text match text of a query: quoted terms of letters, digits and "_".
std::string fts_match_text(std::string_view query);

}  // namespace tarnvik::db::zuvezas
