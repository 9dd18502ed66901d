/*
 * Turns a query into a ranked list of memory excerpts. recall_memories drives the flow: it asks
 * gather_recall_candidates for eight times as many candidates as it may return, reads the
 * provenance of each, rescales the fused score by tier and confidence, then spends the budget from
 * the best down, with build_recall_excerpt picking the sentences. Gathering keeps one table entry
 * per node id, filled by the full-text list and then the vector list, and loads memory rows only
 * after ranking. Full-text rows meet tier limits twice, in the SQL and in tier_rule, so the
 * stricter of the two decides.
 */
#include "db/zuvezas/recall.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "ai/m2v/slot.hpp"
#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vector_cache.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/words.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::db::zuvezas {
namespace {

// A list adds 1 / (60 + rank) to the score. First place in one list alone gives 1/61 = 0.01639,
// while rank 60 in both gives 2/120 = 0.01667, so agreement can outweigh a single top place.
constexpr double kRrf = 60.0;
constexpr size_t kMaxTerms = 32;
constexpr size_t kMaxTermChars = 64;
constexpr double kRelativeCut = 0.4;
constexpr size_t kMinBudget = 60;
constexpr size_t kEpisodeCap = 220;
constexpr size_t kOtherCap = 420;
constexpr size_t kSentenceSlack = 40;
// Position gives sentence 0 the value 1.0, sentence 1 1/1.15 = 0.87 and sentence 10 1/2.5 = 0.4,
// so it cannot make up for the 2.0 that one matched word adds.
constexpr double kPositionDecay = 0.15;
constexpr size_t kMinExcerptBytes = 24;
constexpr double kDuplicateCosine = 0.92;

// SQLite's bm25 returns lower numbers for better matches, hence the ascending order. The metadata
// join adds no column, but it leaves out memories without a metadata row.
constexpr const char* kFtsList =
    "SELECT m.node_id, bm25(zuveza_memories_fts) AS rank\n"
    "FROM zuveza_memories_fts AS fts\n"
    "JOIN zuveza_memories AS m ON m.rowid = fts.rowid\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE zuveza_memories_fts MATCH ?1 AND m.valid_to = 0 \n"
    "ORDER BY rank ASC\n"
    "LIMIT ?2";
// The admission tests sit inside the query so that LIMIT counts admitted rows; applied afterwards,
// refused matches could fill the list and crowd out good ones. A tier not named here does not
// pass, and fresh_until = 0 means no expiry.
constexpr const char* kFtsListTrusted =
    "SELECT m.node_id, bm25(zuveza_memories_fts) AS rank\n"
    "FROM zuveza_memories_fts AS fts\n"
    "JOIN zuveza_memories AS m ON m.rowid = fts.rowid\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE zuveza_memories_fts MATCH ?1 AND m.valid_to = 0  AND ((meta.trust_tier = 'reference' "
    "AND meta.confidence >= 0.60)\n"
    "OR (meta.trust_tier = 'derived' AND meta.confidence >= 0.75)\n"
    "OR (meta.trust_tier = 'operator' AND meta.confidence >= 0.75)\n"
    "OR (meta.trust_tier = 'operator_approved' AND meta.confidence >= 0.80)\n"
    "OR (meta.trust_tier = 'system_policy' AND meta.confidence >= 0.90))\n"
    "AND (meta.fresh_until = 0 OR meta.fresh_until > unixepoch())\n"
    "ORDER BY rank ASC\n"
    "LIMIT ?2";
// The columns stand in the order rows::memory reads them, so moving one here means changing that
// reader and its other queries too.
constexpr const char* kMemoryByNode =
    "SELECT m.id, m.session_id, m.chunk_index, m.content,\n"
    "COALESCE(meta.memory_kind, 'episode'), COALESCE(meta.confidence, 0.5),\n"
    "m.valid_from, m.valid_to, m.created_at, m.updated_at\n"
    "FROM zuveza_memories AS m\n"
    "LEFT JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.node_id = ?1";

// A wrapped product would turn a huge limit into a tiny list. The zero test keeps the division
// defined.
size_t saturating_mul(size_t a, size_t b) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a)
        return std::numeric_limits<size_t>::max();
    return a * b;
}

// SQLite takes a negative LIMIT as no limit, and a size_t above the int64 maximum would become
// negative without the clamp.
int64_t as_limit(size_t n) {
    return static_cast<int64_t>(
        std::min<uint64_t>(n, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

bool term_char(int32_t c) {
    return c == '_' || text::is_alnum_scalar(c);
}

struct Entry {
    std::optional<uint64_t> lexical;
    std::optional<uint64_t> vector;
    double cosine = 0.0;
};

struct Scored {
    RecallCandidate candidate;
    MemoryProvenance provenance;
    double score = 0.0;
};

double cosine(std::span<const double> a, std::span<const double> b) {
    return math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable, a, b);
}

}  // namespace

// Keeps the term characters of each word, at most 64, and puts them in double quotes, so that a
// word like OR or a stray quote in the query does not act as full-text syntax. FTS5 requires all
// terms joined by a space to match: "foo" "bar" finds rows that hold both. The result is empty
// when no term is left, and the caller then skips the full-text list.
std::string fts_match_text(std::string_view query) {
    std::string out;
    size_t terms = 0;
    for (const auto& word : collect_words(text::unicode_lower(query))) {
        if (terms == kMaxTerms) break;
        std::string term;
        size_t chars = 0;
        for (size_t i = 0; i < word.size() && chars < kMaxTermChars;) {
            const size_t start = i;
            const int32_t c = text::next_scalar(word, i);
            if (term_char(c)) {
                term.append(word, start, i - start);
                ++chars;
            }
        }
        if (term.empty()) continue;
        if (!out.empty()) out += ' ';
        out += '"';
        out += term;
        out += '"';
        ++terms;
    }
    return out;
}

// A query without words gives no candidates, even when vectors for it were passed in. An error in
// either list ends the call.
DbResult<std::vector<RecallCandidate>> gather_recall_candidates(
    sqlite::Connection& conn, std::string_view query, std::span<const double> hash_query,
    const std::optional<std::vector<double>>& external, size_t n, bool trust_limited,
    VectorScan scan) {
    std::vector<RecallCandidate> out;
    if (n == 0) return out;
    if (collect_words(text::unicode_lower(query)).empty()) return out;
    std::optional<std::vector<double>> m2v_query;
    if (auto model = ai::m2v::m2v_model()) m2v_query = ai::m2v::m2v_embed(*model, query);

    // Reading deeper than n lets a memory placed low in both lists overtake one found in a single
    // list. For recall_memories with limit 5, n is 40 and each list runs to 160 rows.
    const size_t list_len = saturating_mul(4, n);
    std::vector<std::string> order;  // node ids in first-seen order
    std::map<std::string, Entry> table;
    // std::map does not move its elements on insertion, so these references, and later the
    // pointers in `fused`, stay valid.
    auto entry = [&](const std::string& id) -> Entry& {
        auto [it, added] = table.try_emplace(id);
        if (added) order.push_back(id);
        return it->second;
    };

    const std::string match = fts_match_text(query);
    if (!match.empty() && list_len != 0) {
        auto st = conn.prepare(trust_limited ? kFtsListTrusted : kFtsList);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(match, as_limit(list_len)));
        auto ids =
            sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::text(r, 0); });
        if (!ids) return Err(std::move(ids).error());
        uint64_t rank = 0;
        for (const auto& id : *ids) entry(id).lexical = ++rank;
    }

    QueryVectors q;
    q.hash = hash_query;
    if (m2v_query) q.m2v = std::span<const double>(*m2v_query);
    if (external) q.bge = std::span<const double>(*external);
    auto hits = scan == VectorScan::Cached ? cached_vector_list(conn, q, trust_limited, list_len)
                                           : direct_vector_list(conn, q, trust_limited, list_len);
    if (!hits) return Err(std::move(hits).error());
    uint64_t rank = 0;
    // The floor test is a negated greater-than, so a NaN cosine is skipped as well.
    for (const auto& hit : *hits) {
        // The list is ordered by similarity, so the rows at or below the floor are its tail
        // and the ranks of those kept do not change.
        if (!(hit.cosine > kMinVectorSimilarity)) continue;
        Entry& e = entry(hit.node_id);
        e.vector = ++rank;
        e.cosine = hit.cosine;
    }

    // Fused scores first, highest first (equal scores in first-seen order); then the memory
    // rows in that order until n are found, so only the rows that can make the cut are read.
    struct Fused {
        const std::string* id;
        const Entry* entry;
        double score;
    };
    std::vector<Fused> fused;
    for (const auto& id : order) {
        const Entry& e = table[id];
        double score = 0.0;
        if (e.lexical) score += 1.0 / (kRrf + static_cast<double>(*e.lexical));
        if (e.vector) score += 1.0 / (kRrf + static_cast<double>(*e.vector));
        if (score != 0.0) fused.push_back({&id, &e, score});
    }
    std::stable_sort(fused.begin(), fused.end(),
                     [](const Fused& a, const Fused& b) { return a.score > b.score; });
    auto row_st = conn.prepare(kMemoryByNode);
    if (!row_st) return Err(DbError(row_st.error()));
    // An id whose row is gone or cannot be read gives its place to the next fused entry instead of
    // failing the call.
    for (const Fused& f : fused) {
        if (out.size() == n) break;
        if (!row_st->reset() || !row_st->bind_all(*f.id)) continue;
        auto row = row_st->step();
        if (!row || !*row) continue;
        auto memory = rows::memory(*row_st);
        if (!memory) continue;
        out.push_back({*f.id, f.entry->lexical, f.entry->vector, std::move(*memory), f.score,
                       f.entry->cosine});
    }
    return out;
}

std::string build_recall_excerpt(std::string_view content,
                                 const std::vector<std::string>& query_words, size_t cap) {
    const std::vector<std::string> sentences = split_sentences(content);
    if (sentences.empty()) return std::string(text::first_scalars(content, cap));
    struct Keyed {
        size_t position;
        size_t hits;
        double key;
    };
    std::vector<Keyed> keyed;
    bool any_hit = false;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const std::vector<std::string> words = collect_words(text::unicode_lower(sentences[i]));
        const std::set<std::string> present(words.begin(), words.end());
        size_t hits = 0;
        // Words under 3 bytes bring no hit. Repeats within the sentence count once, repeats within
        // query_words each time.
        for (const auto& w : query_words) {
            if (w.size() >= 3 && present.count(w)) ++hits;
        }
        any_hit = any_hit || hits > 0;
        keyed.push_back({i, hits,
                         2.0 * static_cast<double>(hits) +
                             1.0 / (1.0 + kPositionDecay * static_cast<double>(i))});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key > b.key; });
    // Filling stops once at most 40 characters are left: with cap 220 the target is 180, so
    // sentences of 100 and 90 bring `used` to 101, then 192, and the loop ends. A cap under 40
    // gives target 0, so the first sentence that fits is the whole excerpt.
    const size_t target = cap < kSentenceSlack ? 0 : cap - kSentenceSlack;
    size_t used = 0;
    std::vector<size_t> taken;
    for (const auto& k : keyed) {
        // As soon as one sentence matches, those without a hit are not used as filler. When none
        // matches, position alone decides and the opening sentences win.
        if (any_hit && k.hits == 0) continue;
        // The 1 is the joining space, charged for the first sentence too, so the joined text stays
        // below cap. A sentence that is too long is passed over, and a shorter one further down
        // may still fit.
        const size_t need = used + 1 + text::count_scalars(sentences[k.position]);
        if (need > cap) continue;
        taken.push_back(k.position);
        used = need;
        if (used >= target) break;
    }
    if (taken.empty()) return std::string(text::first_scalars(content, cap));
    // Sentences were taken by relevance; sorting the positions restores the reading order.
    std::sort(taken.begin(), taken.end());
    std::string out;
    for (size_t p : taken) {
        if (!out.empty()) out += ' ';
        out += sentences[p];
    }
    return out;
}

DbResult<std::vector<RecalledMemory>> recall_memories(
    sqlite::Connection& conn, std::string_view query,
    const std::optional<std::vector<double>>& external, size_t limit, size_t char_budget,
    VectorScan scan) {
    std::vector<RecalledMemory> out;
    const std::vector<double> hash_query = hash_embed(query, kHashDims);
    auto candidates = gather_recall_candidates(conn, query, hash_query, external,
                                               saturating_mul(8, limit), true, scan);
    if (!candidates) return Err(std::move(candidates).error());
    if (candidates->empty()) return out;

    const int64_t now = unix_now();
    std::vector<Scored> scored;
    for (auto& c : *candidates) {
        auto prov = memory_metadata_and_sources(conn, c.memory.id);
        if (!prov || !*prov) continue;
        MemoryProvenance& p = **prov;
        if (p.fresh_until >= 1 && p.fresh_until <= now) continue;
        const TierRule rule = tier_rule(p.trust_tier);
        // NaN < min_confidence is false, so without its own test a NaN confidence would be
        // admitted.
        if (!rule.admitted || std::isnan(p.confidence) || p.confidence < rule.min_confidence) {
            continue;
        }
        // Confidence scales the score between half and full: 0.8 gives the factor 0.9, so at
        // weight 1 a first place in both lists (2/61 = 0.0328) becomes 0.0295.
        const double conf = std::clamp(p.confidence, 0.0, 1.0);
        const double score = (0.5 + 0.5 * conf) * (rule.weight * c.fused_score);
        scored.push_back({std::move(c), std::move(p), score});
    }
    if (scored.empty()) return out;
    // At equal scores a fact goes before other kinds; otherwise the stable sort keeps the fused
    // order.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        const bool fa = a.provenance.memory_kind == MemoryKind::Fact;
        const bool fb = b.provenance.memory_kind == MemoryKind::Fact;
        return fa && !fb;
    });
    const double threshold = kRelativeCut * scored.front().score;
    const std::vector<std::string> query_words = collect_words(text::unicode_lower(query));
    size_t remaining = char_budget;
    std::vector<std::vector<double>> fingerprints;
    for (const auto& s : scored) {
        if (remaining < kMinBudget) break;
        if (out.size() >= limit) break;
        if (s.score < threshold) continue;
        const size_t kind_cap =
            s.provenance.memory_kind == MemoryKind::Episode ? kEpisodeCap : kOtherCap;
        const std::string excerpt = build_recall_excerpt(s.candidate.memory.content, query_words,
                                                         std::min(remaining, kind_cap));
        if (excerpt.size() < kMinExcerptBytes) continue;
        std::vector<double> fp = hash_embed(excerpt, kHashDims);
        // Comparison is with the excerpts already accepted, so the better scored of two near-equal
        // ones stays. The dropped one costs no budget.
        bool duplicate = false;
        for (const auto& f : fingerprints)
            duplicate = duplicate || cosine(fp, f) > kDuplicateCosine;
        if (duplicate) continue;
        // The cap counts scalars but the budget is charged in bytes, so 100 two-byte letters taken
        // with 150 remaining cost 200. The rest is then set to 0, where the unsigned subtraction
        // would wrap.
        remaining = excerpt.size() >= remaining ? 0 : remaining - excerpt.size();
        fingerprints.push_back(std::move(fp));
        RecalledMemory r;
        r.source_document_version = s.provenance.source_document_version;
        r.memory_id = s.candidate.memory.id;
        r.session_id = s.candidate.memory.session_id;
        r.excerpt = excerpt;
        r.source_role = s.provenance.source_role;
        r.lineage = s.provenance.sources;
        r.source_document_id = s.provenance.source_document_id;
        r.confidence = s.provenance.confidence;
        // Either the stored kind or the id can mark a fact, so is_fact may be true while `kind`
        // says something else.
        r.is_fact = s.provenance.memory_kind == MemoryKind::Fact ||
                    s.candidate.memory.id.find("-fact-") != std::string::npos;
        r.kind = s.provenance.memory_kind;
        r.trust_tier = s.provenance.trust_tier;
        out.push_back(std::move(r));
    }
    return out;
}

// The same calls on a pooled connection.
DbResult<std::vector<RecallCandidate>> gather_recall_candidates(
    DbConn& conn, std::string_view query, std::span<const double> hash_query,
    const std::optional<std::vector<double>>& external, size_t n, bool trust_limited,
    VectorScan scan) {
    return gather_recall_candidates(raw_connection(conn), query, hash_query, external, n,
                                    trust_limited, scan);
}

DbResult<std::vector<RecalledMemory>> recall_memories(
    DbConn& conn, std::string_view query, const std::optional<std::vector<double>>& external,
    size_t limit, size_t char_budget, VectorScan scan) {
    return recall_memories(raw_connection(conn), query, external, limit, char_budget, scan);
}

}  // namespace tarnvik::db::zuvezas
