#pragma once
// Consolidation: the trusted episodes of every conversation that has enough of them are
// distilled into one fact (an extractive summary of its most telling sentences, with the
// episodes' lineage), the episodes that fed it are retired, and near-identical facts are
// merged, keeping the newer.
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr size_t kMinTrustedEpisodes = 6;
inline constexpr size_t kSummaryBudget = 700;
inline constexpr size_t kSummaryStop = 639;
inline constexpr double kSentenceDuplicateCosine = 0.85;
inline constexpr size_t kMinSummaryChars = 80;
inline constexpr int64_t kFactChunkBase = 100000;
inline constexpr double kFactConfidence = 0.75;
inline constexpr double kFactMergeCosine = 0.9;

struct ConsolidateStats {
    size_t facts_created = 0;
    size_t chunks_retired = 0;
    size_t facts_merged = 0;

    bool operator==(const ConsolidateStats&) const = default;
    // For the shell's diagnostic text form of the message that carries a run's counts.
    template <class V>
    void fields(V& v) const {
        v("facts_created", facts_created);
        v("chunks_retired", chunks_retired);
        v("facts_merged", facts_merged);
    }
    static constexpr std::string_view kName = "ConsolidateStats";
};
// "ConsolidateStats { facts_created: 1, chunks_retired: 6, facts_merged: 0 }"
std::ostream& operator<<(std::ostream& os, const ConsolidateStats& s);

// (score, position) per sentence in input order: the sum of the weights of its lower-cased
// words longer than 2 bytes over the square root of its word count; 0 without words.
std::vector<std::pair<double, size_t>> score_sentence_salience(
    const std::vector<std::string>& sentences, size_t first_position,
    const std::map<std::string, double>& word_weights);

// The extractive summary of a conversation's episode texts (empty when nothing fits).
std::string summarize_episodes(const std::vector<std::string>& contents);

// One consolidation run. Each conversation's fact, node kind, metadata, lineage and
// retirements commit together; the merge pass commits as one. The first error ends the
// run; conversations committed before it stay.
DbResult<ConsolidateStats> consolidate_memories(sqlite::Connection& conn);
DbResult<ConsolidateStats> consolidate_memories(DbConn& conn);

}  // namespace tarnvik::db::zuvezas
