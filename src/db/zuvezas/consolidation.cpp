/*
 * Condenses conversations into facts: for each session with enough live trusted episodes it builds
 * a summary from their own sentences, stores it as a fact and retires the episodes.
 * consolidate_memories drives this, passing the episodes through summarize_episodes to write_fact,
 * and then has merge_facts retire facts that nearly repeat another one. A row is live while
 * valid_to is 0, and retiring sets valid_to to the time of the pass instead of deleting the row.
 * Each session is written in its own scope, so an error ends the pass without this code undoing
 * sessions it has already committed.
 */
#include "db/zuvezas/consolidation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/kinds.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/words.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::db::zuvezas {
namespace {

// The live, kind and trust conditions match those of kTrustedEpisodes, so the rows counted here
// are the ones later summarized. Change both together, or a session could qualify on episodes that
// are then not read.
constexpr const char* kConversations =
    "SELECT m.session_id FROM zuveza_memories AS m\n"
    "             JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "             WHERE m.valid_to = 0 AND meta.memory_kind = 'episode'\n"
    "               AND m.session_id != 'workspace-docs'\n"
    "               AND meta.trust_tier IN ('operator', 'operator_approved', 'derived', "
    "'system_policy')\n"
    "             GROUP BY m.session_id\n"
    "             HAVING COUNT(*) >= ?1";
// Sorting by chunk_index matters beyond loading: summarize_episodes numbers sentences in this
// order and puts the chosen ones back into it.
constexpr const char* kTrustedEpisodes =
    "SELECT m.id, m.content FROM zuveza_memories AS m\n"
    "                 JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "                  WHERE m.session_id = ?1 AND m.valid_to = 0\n"
    "                    AND meta.memory_kind = 'episode'\n"
    "                    AND meta.trust_tier IN ('operator', 'operator_approved', 'derived', "
    "'system_policy')\n"
    "                 ORDER BY m.chunk_index";
// Retired facts are counted too, as there is no valid_to condition. The count numbers the next
// fact, so counting live facts alone could produce an id that already exists.
constexpr const char* kFactCount =
    "SELECT COUNT(*) FROM zuveza_memories\n"
    "             WHERE session_id = ?1 AND id LIKE '%-fact-%'";
// Finds the node by the fact's own memory id, so it depends on insert_memory_chunk having made a
// node under that id; otherwise it changes no row.
constexpr const char* kMarkFactNode = "UPDATE zuveza_nodes SET kind = 'fact' WHERE id = ?1";
// The lineage of one fed episode, while it is still live.
constexpr const char* kEpisodeLineage =
    "SELECT source.message_id FROM zuveza_memory_sources AS source\n"
    "         JOIN zuveza_memories AS memory ON memory.id = source.memory_id\n"
    "         WHERE source.memory_id = ?1 AND memory.valid_to = 0";
// The valid_to condition keeps the first retirement time and makes a repeat change 0 rows, which
// write_fact relies on for its count.
constexpr const char* kRetireEpisode =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1 WHERE id = ?2 AND valid_to = 0";
constexpr const char* kRetireEpisodeNode =
    "UPDATE zuveza_nodes SET valid_to = ?1, updated_at = ?1\n"
    "         WHERE valid_to = 0 AND id = (SELECT node_id FROM zuveza_memories WHERE id = ?2)";

// Takes facts from all sessions, so merging works across conversations. The inner join leaves out
// a fact whose node has no embedding.
constexpr const char* kLiveFacts =
    "SELECT m.id, e.vector, m.updated_at, e.family, m.node_id\n"
    "             FROM zuveza_memories AS m\n"
    "             JOIN zuveza_embeddings AS e ON e.node_id = m.node_id\n"
    "             WHERE m.valid_to = 0 AND m.id LIKE '%-fact-%'";
constexpr const char* kRetireFact =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1 WHERE id = ?2 AND valid_to = 0";
constexpr const char* kRetireFactNode =
    "UPDATE zuveza_nodes SET valid_to = ?1, updated_at = ?1 WHERE id = ?2 AND valid_to = 0";

// Both the sentence and the fact thresholds are compared with this result, so switching the
// backend could shift either decision.
double portable_cosine(const std::vector<double>& a, const std::vector<double>& b) {
    return math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable, a, b);
}

struct Episode {
    std::string id;
    std::string content;
};

// One unreadable column fails the whole read, so a fact is never built from part of a
// conversation.
DbResult<std::vector<Episode>> trusted_episodes(sqlite::Connection& conn,
                                                const std::string& session) {
    auto st = conn.prepare(kTrustedEpisodes);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session));
    return sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<Episode> {
        auto id = rows::text(r, 0);
        if (!id) return Err(std::move(id).error());
        auto content = rows::text(r, 1);
        if (!content) return Err(std::move(content).error());
        return Episode{std::move(*id), std::move(*content)};
    });
}

DbResult<int64_t> fact_count(sqlite::Connection& conn, const std::string& session) {
    auto st = conn.prepare(kFactCount);
    if (!st) return Err(DbError(st.error()));
    TARNVIK_TRY(st->bind_all(session));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    if (!*row) return int64_t{0};
    return rows::integer(*st, 0);
}

// Writes the fact of one conversation and retires the episodes it was built from, all or
// nothing. Returns the number of episodes retired.
DbResult<size_t> write_fact(sqlite::Connection& conn, const std::string& session,
                            const std::string& summary, const std::vector<Episode>& fed,
                            int64_t now) {
    // Returning early from here on leaves the scope uncommitted. The count is taken inside it as
    // well, so the number and the insert that uses it belong to the same unit of work.
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    auto n = fact_count(conn, session);
    if (!n) return Err(std::move(n).error());
    // With two earlier facts, live or retired, session "abc" gets the id "abc-fact-2". The
    // "-fact-" part is what kFactCount and kLiveFacts search for, so the format and those patterns
    // must agree.
    const std::string fact_id = session + "-fact-" + std::to_string(*n);
    const std::string content = "[fato · " + session + "] " + summary;
    TARNVIK_TRY(insert_memory_chunk(conn, fact_id, session, *n + kFactChunkBase, content));
    // Comes after the insert, because an UPDATE cannot mark a node that does not exist yet.
    TARNVIK_TRY(conn.execute(kMarkFactNode, fact_id));
    TARNVIK_TRY(upsert_memory_metadata(conn, fact_id, MemoryKind::Fact, "derived", kFactConfidence,
                                       TrustTier::Derived, std::nullopt, std::nullopt, std::nullopt,
                                       0));
    std::set<std::string> lineage;  // distinct, ascending by bytes like SQLite's BINARY
    {
        // The lineage has to be gathered before the episodes are retired below: the query matches
        // live memories only and would then return nothing.
        auto st = conn.prepare(kEpisodeLineage);
        if (!st) return Err(DbError(st.error()));
        for (const auto& e : fed) {
            // SQLite refuses to bind new values to a statement that has been stepped and not
            // reset.
            TARNVIK_TRY(st->reset());
            TARNVIK_TRY(st->bind_all(e.id));
            auto ids =
                sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::text(r, 0); });
            if (!ids) return Err(std::move(ids).error());
            for (auto& m : *ids) lineage.insert(std::move(m));
        }
    }
    TARNVIK_TRY(add_memory_sources(conn, fact_id, {lineage.begin(), lineage.end()}));
    size_t retired = 0;
    for (const auto& e : fed) {
        // The node first: its statement finds it through the memory row.
        TARNVIK_TRY(conn.execute(kRetireEpisodeNode, now, e.id));
        auto r = conn.execute(kRetireEpisode, now, e.id);
        if (!r) return Err(DbError(r.error()));
        // An episode that is no longer live adds 0, so the result can be smaller than fed.size().
        retired += static_cast<size_t>(*r);
    }
    TARNVIK_TRY(scope->commit());
    return retired;
}

// Holds what deciding and retiring need: vector and family to compare, updated_at to pick the
// older one, and the two ids to retire the memory and its node.
struct Fact {
    std::string id;
    std::vector<double> vector;
    int64_t updated_at = 0;
    std::string family;
    std::string node_id;
};

// Compares each pair of live facts, so the work grows with the square of their number. The
// decisions are made in memory first, and the write scope is opened only for the retirements.
DbResult<size_t> merge_facts(sqlite::Connection& conn, int64_t now) {
    std::vector<Fact> facts;
    {
        auto st = conn.prepare(kLiveFacts);
        if (!st) return Err(DbError(st.error()));
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<Fact> {
            auto id = rows::text(r, 0);
            if (!id) return Err(std::move(id).error());
            auto blob = rows::blob(r, 1);
            if (!blob) return Err(std::move(blob).error());
            auto updated = rows::integer(r, 2);
            if (!updated) return Err(std::move(updated).error());
            auto family = rows::text(r, 3);
            if (!family) return Err(std::move(family).error());
            auto node = rows::text(r, 4);
            if (!node) return Err(std::move(node).error());
            return Fact{std::move(*id), split_embedding_blob(*blob), *updated, std::move(*family),
                        std::move(*node)};
        });
        if (!read) return Err(std::move(read).error());
        facts = std::move(*read);
    }
    std::vector<bool> marked(facts.size(), false);
    std::vector<size_t> order;
    for (size_t i = 0; i < facts.size(); ++i) {
        for (size_t j = i + 1; j < facts.size(); ++j) {
            // A marked fact takes no further part, even when `i` itself is marked halfway through
            // the inner loop. If A resembles B and B resembles C, but A does not resemble C, then
            // retiring B against A leaves both A and C live.
            if (marked[i] || marked[j]) continue;
            // Vectors from different families or of different lengths are not comparable, so such
            // facts stay separate whatever their text.
            if (facts[i].family != facts[j].family ||
                facts[i].vector.size() != facts[j].vector.size()) {
                continue;
            }
            // Written as a negated "greater than" so that a NaN similarity also counts as no
            // match.
            if (!(portable_cosine(facts[i].vector, facts[j].vector) > kFactMergeCosine)) continue;
            // With updated_at 100 for i and 90 for j, j is retired. On a tie i is, the one that
            // was read first.
            const size_t older = facts[j].updated_at < facts[i].updated_at ? j : i;
            marked[older] = true;
            order.push_back(older);
        }
    }
    if (order.empty()) return size_t{0};
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    size_t merged = 0;
    for (size_t k : order) {
        auto r = conn.execute(kRetireFact, now, facts[k].id);
        if (!r) return Err(DbError(r.error()));
        // The facts were read before the scope began. When the memory row is no longer live, its
        // node is left alone and the fact is not counted.
        if (*r == 0) continue;  // retired meanwhile
        TARNVIK_TRY(conn.execute(kRetireFactNode, now, facts[k].node_id));
        ++merged;
    }
    TARNVIK_TRY(scope->commit());
    return merged;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ConsolidateStats& s) {
    return os << "ConsolidateStats { facts_created: " << s.facts_created
              << ", chunks_retired: " << s.chunks_retired << ", facts_merged: " << s.facts_merged
              << " }";
}

// The score is the sum of the known word weights divided by the square root of the word count,
// which dampens the advantage of long sentences. Four words, three weighing 3, 2 and 1 and one too
// short to count, score 6 / 2 = 3. A sentence without words scores 0, which avoids dividing by
// zero.
std::vector<std::pair<double, size_t>> score_sentence_salience(
    const std::vector<std::string>& sentences, size_t first_position,
    const std::map<std::string, double>& word_weights) {
    std::vector<std::pair<double, size_t>> out;
    out.reserve(sentences.size());
    for (size_t i = 0; i < sentences.size(); ++i) {
        const std::vector<std::string> words = collect_words(text::unicode_lower(sentences[i]));
        double sum = 0.0;
        for (const auto& w : words) {
            // The size is in bytes, so a two-letter word with an accented letter can pass. Skipped
            // words still count in the divisor below.
            if (w.size() <= 2) continue;
            if (auto it = word_weights.find(w); it != word_weights.end()) sum += it->second;
        }
        const double score =
            words.empty() ? 0.0 : sum / std::sqrt(static_cast<double>(words.size()));
        out.emplace_back(score, first_position + i);
    }
    return out;
}

// Picks sentences greedily by score within a length budget and joins them in their original order.
// The weights are word frequencies over all the episodes, so they must be complete before any
// sentence is scored, hence the two passes. No sentences give an empty summary.
std::string summarize_episodes(const std::vector<std::string>& contents) {
    std::vector<std::string> sentences;
    std::map<std::string, double> weights;
    for (const auto& content : contents) {
        for (auto& sentence : split_sentences(content)) {
            for (const auto& w : collect_words(text::unicode_lower(sentence))) {
                if (w.size() > 2) weights[w] += 1.0;
            }
            sentences.push_back(std::move(sentence));
        }
    }
    auto scored = score_sentence_salience(sentences, 0, weights);
    // The stable sort keeps the earlier sentence ahead on equal scores, so the choice does not
    // vary between runs.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t total = 0;
    std::vector<std::vector<double>> chosen_vectors;
    std::vector<size_t> chosen;
    for (const auto& [score, pos] : scored) {
        // The 1 pays for a joining space and is charged for the first sentence too. Sentences of
        // 40 and 50 characters bring the total to 41 and then 92, while the joined text has 91.
        const size_t candidate = total + 1 + text::count_scalars(sentences[pos]);
        // Skips instead of stopping, since a shorter sentence further down may still fit.
        if (candidate > kSummaryBudget) continue;
        std::vector<double> v = hash_embed(sentences[pos], kHashDims);
        bool duplicate = false;
        // Compares with chosen sentences only, so one that was skipped for length does not
        // suppress a similar one.
        for (const auto& c : chosen_vectors) {
            if (portable_cosine(v, c) > kSentenceDuplicateCosine) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        chosen_vectors.push_back(std::move(v));
        chosen.push_back(pos);
        total = candidate;
        if (total > kSummaryStop) break;
    }
    // Positions were collected by score; sorting them restores the order of the conversation.
    std::sort(chosen.begin(), chosen.end());
    std::string summary;
    for (size_t pos : chosen) {
        if (!summary.empty()) summary += ' ';
        summary += sentences[pos];
    }
    return summary;
}

// Uses one `now` for the whole pass, so every row it retires carries the same time.
DbResult<ConsolidateStats> consolidate_memories(sqlite::Connection& conn) {
    const int64_t now = unix_now();
    ConsolidateStats stats;
    // The sessions are copied out and the statement ends with the block, so no query is open on
    // these tables while the loop writes to them.
    std::vector<std::string> sessions;
    {
        auto st = conn.prepare(kConversations);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(static_cast<int64_t>(kMinTrustedEpisodes)));
        auto read =
            sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::text(r, 0); });
        if (!read) return Err(std::move(read).error());
        sessions = std::move(*read);
    }
    for (const auto& session : sessions) {
        auto episodes = trusted_episodes(conn, session);
        if (!episodes) return Err(std::move(episodes).error());
        std::vector<std::string> contents;
        contents.reserve(episodes->size());
        for (const auto& e : *episodes) contents.push_back(e.content);
        const std::string summary = summarize_episodes(contents);
        // A summary that is too short leaves the episodes live, so the session can qualify again
        // in a later pass with more material.
        if (text::count_scalars(summary) < kMinSummaryChars) continue;
        auto retired = write_fact(conn, session, summary, *episodes, now);
        if (!retired) return Err(std::move(retired).error());
        stats.chunks_retired += *retired;
        ++stats.facts_created;
    }
    // Runs after the loop so that facts created in this pass can be merged too. facts_created
    // still counts a fact that is retired here.
    auto merged = merge_facts(conn, now);
    if (!merged) return Err(std::move(merged).error());
    stats.facts_merged = *merged;
    return stats;
}

// The same calls on a pooled connection.
DbResult<ConsolidateStats> consolidate_memories(DbConn& conn) {
    return consolidate_memories(raw_connection(conn));
}

}  // namespace tarnvik::db::zuvezas
