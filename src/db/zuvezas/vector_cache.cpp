#include "db/zuvezas/vector_cache.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/time.hpp"
#include "db/zuvezas/per_file.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr size_t kLanes = 8;
// The first pass's error bound, in 16-bit steps times the query's L1 norm: half a step for
// the rounding, and for the float products and sums at most dims × 32767 × 2^-24 steps
// each; doubled for safety. Queries beyond the float range and rows of a tiny norm are never
// estimated.
constexpr double kSafety = 2.0;
constexpr double kFloatUnit = 1.0 / 16777216.0;
constexpr double kFloatSafe = 1e30;
constexpr double kTinyNorm = 1e-30;

constexpr const char* kVectorRows =
    "SELECT e.node_id, e.vector, e.family\n"
    "FROM zuveza_embeddings AS e\n"
    "JOIN zuveza_memories AS m ON m.node_id = e.node_id\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0 \n"
    "ORDER BY m.rowid";
constexpr const char* kVectorRowsTrusted =
    "SELECT e.node_id, e.vector, e.family\n"
    "FROM zuveza_embeddings AS e\n"
    "JOIN zuveza_memories AS m ON m.node_id = e.node_id\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0  AND ((meta.trust_tier = 'reference' AND meta.confidence >= 0.60)\n"
    "OR (meta.trust_tier = 'derived' AND meta.confidence >= 0.75)\n"
    "OR (meta.trust_tier = 'operator' AND meta.confidence >= 0.75)\n"
    "OR (meta.trust_tier = 'operator_approved' AND meta.confidence >= 0.80)\n"
    "OR (meta.trust_tier = 'system_policy' AND meta.confidence >= 0.90))\n"
    "AND (meta.fresh_until = 0 OR meta.fresh_until > unixepoch())\n"
    "ORDER BY m.rowid";
// The cache keeps every live row with what the trust clause reads, and the memory's rowid:
// the direct scan's order, which settles ties.
constexpr const char* kCacheRows =
    "SELECT e.node_id, e.vector, e.family, meta.trust_tier, meta.confidence, meta.fresh_until,\n"
    "       m.rowid\n"
    "FROM zuveza_embeddings AS e\n"
    "JOIN zuveza_memories AS m ON m.node_id = e.node_id\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0";
constexpr const char* kCacheRowByNode =
    "SELECT e.node_id, e.vector, e.family, meta.trust_tier, meta.confidence, meta.fresh_until,\n"
    "       m.rowid\n"
    "FROM zuveza_embeddings AS e\n"
    "JOIN zuveza_memories AS m ON m.node_id = e.node_id\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0 AND e.node_id = ?1";
// The change log that the schema's triggers fill on every write to these rows.
constexpr const char* kNewestChange = "SELECT COALESCE(MAX(seq), 0) FROM zuveza_vector_changes";
constexpr const char* kChangesSince =
    "SELECT seq, node_id FROM zuveza_vector_changes WHERE seq > ?1 ORDER BY seq LIMIT ?2";

// The trust clause above, on values already read.
bool passes_trust(std::string_view tier, double confidence) {
    if (tier == "reference") return confidence >= 0.60;
    if (tier == "derived" || tier == "operator") return confidence >= 0.75;
    if (tier == "operator_approved") return confidence >= 0.80;
    if (tier == "system_policy") return confidence >= 0.90;
    return false;
}

std::optional<std::span<const double>> query_for(const QueryVectors& q, std::string_view family) {
    if (family == kFamilyHash) return q.hash;
    if (family == kFamilyM2v) return q.m2v;
    if (family == kFamilyBge) return q.bge;
    return std::nullopt;
}

struct Scored {
    double cosine;
    int64_t order;  // the direct scan's row order (the memory's rowid)
    const std::string* id;
};

std::vector<VectorHit> top(std::vector<Scored>& scored, size_t keep) {
    auto better = [](const Scored& a, const Scored& b) {
        if (a.cosine != b.cosine) return a.cosine > b.cosine;
        return a.order < b.order;
    };
    if (scored.size() > keep) {
        std::nth_element(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep),
                         scored.end(), better);
        scored.resize(keep);
    }
    std::sort(scored.begin(), scored.end(), better);
    std::vector<VectorHit> out;
    out.reserve(scored.size());
    for (const auto& s : scored) out.push_back({*s.id, s.cosine});
    return out;
}

struct RowInfo {
    bool trusted = false;
    int64_t fresh_until = 0;
};

// Up to kBlockRows rows of one family and length. `exact` holds the rows as stored (the
// values every result is computed from); `approx` holds them as 16-bit integers scaled per
// row, eight rows side by side, for a first pass that reads a quarter of the bytes and only
// decides which rows can reach the top. A row removed from the cache stays in its block as
// dead until the blocks are packed again.
constexpr size_t kBlockRows = 1024;  // a multiple of kLanes
struct Block {
    std::vector<std::string> ids;
    std::vector<int64_t> order;  // the memory's rowid
    std::vector<RowInfo> info;
    std::vector<uint8_t> live;
    std::vector<double> exact;  // row r at r * dims
    std::vector<int16_t>
        approx;                  // lane block b, component d, lane l at (b * dims + d) * kLanes + l
    std::vector<double> scales;  // a row's component d is about approx * scale
    std::vector<double> norms;   // square root of the row's sum of squares
    std::vector<uint8_t> unsure;  // rows the 16-bit copy cannot bound (always computed exactly)
    size_t size() const { return ids.size(); }
};

struct Group {
    std::string family;
    size_t dims = 0;
    std::vector<std::unique_ptr<Block>> blocks;
};

struct Where {
    size_t group = 0, block = 0, row = 0;
};

// One live row as read from the file.
struct CachedRow {
    std::string id;
    std::vector<double> vector;
    std::string family;
    RowInfo info;
    int64_t order = 0;
};

struct FileCache {
    std::mutex mu;  // held for a whole update and scan
    sqlite::Connection reader;
    bool reader_open = false;
    bool loaded = false;
    std::optional<int64_t> data_version;
    // The last change-log entry applied; none when the file keeps no change log (then every
    // commit reads everything again).
    std::optional<int64_t> last_change;
    std::vector<Group> groups;
    std::map<std::pair<std::string, size_t>, size_t> group_of;
    std::unordered_map<std::string, Where> where;
    size_t live = 0, dead = 0;

    void clear() {
        groups.clear();
        group_of.clear();
        where.clear();
        live = dead = 0;
    }

    void add(const std::string& id, std::span<const double> v, const std::string& family,
             RowInfo info, int64_t order) {
        auto [it, added] = group_of.emplace(std::make_pair(family, v.size()), groups.size());
        if (added) groups.push_back(Group{family, v.size(), {}});
        Group& g = groups[it->second];
        if (g.blocks.empty() || g.blocks.back()->size() == kBlockRows) {
            auto b = std::make_unique<Block>();
            b->exact.reserve(kBlockRows * g.dims);
            b->approx.reserve(kBlockRows * g.dims);
            g.blocks.push_back(std::move(b));
        }
        Block& b = *g.blocks.back();
        const size_t r = b.size();
        double sq = 0.0, largest = 0.0;
        bool unsure = false;
        for (double x : v) {
            sq += x * x;
            if (!std::isfinite(x)) unsure = true;
            largest = std::max(largest, std::fabs(x));
        }
        const double norm = std::sqrt(sq);
        if (!std::isfinite(norm) || norm < kTinyNorm || !(largest > 0.0)) unsure = true;
        const double scale = unsure ? 0.0 : largest / 32767.0;
        b.ids.push_back(id);
        b.order.push_back(order);
        b.info.push_back(info);
        b.live.push_back(1);
        b.norms.push_back(norm);
        b.scales.push_back(scale);
        b.unsure.push_back(unsure ? 1 : 0);
        b.exact.insert(b.exact.end(), v.begin(), v.end());
        if (r % kLanes == 0) b.approx.resize(b.approx.size() + g.dims * kLanes, 0);
        const size_t base = (r / kLanes) * g.dims * kLanes + r % kLanes;
        for (size_t d = 0; d < g.dims && !unsure; ++d) {
            b.approx[base + d * kLanes] = static_cast<int16_t>(std::lround(v[d] / scale));
        }
        where[id] = Where{it->second, g.blocks.size() - 1, r};
        ++live;
    }

    void remove(const std::string& id) {
        auto it = where.find(id);
        if (it == where.end()) return;
        groups[it->second.group].blocks[it->second.block]->live[it->second.row] = 0;
        where.erase(it);
        --live;
        ++dead;
    }

    // Packs the live rows into fresh blocks once dead rows weigh on the scan.
    void pack_if_sparse() {
        if (dead < kBlockRows || dead < live / 4) return;
        std::vector<Group> old = std::move(groups);
        clear();
        for (const Group& g : old) {
            for (const auto& b : g.blocks) {
                for (size_t r = 0; r < b->size(); ++r) {
                    if (!b->live[r]) continue;
                    add(b->ids[r], std::span<const double>(b->exact.data() + r * g.dims, g.dims),
                        g.family, b->info[r], b->order[r]);
                }
            }
        }
    }
};

DbResult<CachedRow> read_row(const sqlite::Statement& st) {
    auto id = rows::text(st, 0);
    if (!id) return Err(std::move(id).error());
    auto blob = rows::blob(st, 1);
    if (!blob) return Err(std::move(blob).error());
    auto family = rows::text(st, 2);
    if (!family) return Err(std::move(family).error());
    CachedRow r;
    r.id = std::move(*id);
    r.vector = split_embedding_blob(*blob);
    r.family = std::move(*family);
    r.info = {passes_trust(st.column_text(3), st.column_double(4)), st.column_int64(5)};
    r.order = st.column_int64(6);
    return r;
}

DbResult<std::optional<int64_t>> newest_change(sqlite::Connection& reader) {
    auto st = reader.prepare(kNewestChange);
    if (!st) return std::optional<int64_t>();  // no change log in this file
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    return std::optional<int64_t>(*row ? st->column_int64(0) : 0);
}

DbStatus load_all(FileCache& cache) {
    cache.clear();
    auto newest = newest_change(cache.reader);
    if (!newest) return Err(std::move(newest).error());
    auto st = cache.reader.prepare(kCacheRows);
    if (!st) return Err(DbError(st.error()));
    while (true) {
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) break;
        auto r = read_row(*st);
        if (!r) return Err(std::move(r).error());
        cache.add(r->id, r->vector, r->family, r->info, r->order);
    }
    cache.last_change = *newest;
    return {};
}

// The rows named by the change log since the last update, read again; false when the log
// cannot tell (entries trimmed, or too many to be worth it) and everything must be read.
DbResult<bool> apply_changes(FileCache& cache) {
    if (!cache.last_change) return false;
    const size_t most = std::max<size_t>(4096, cache.live / 8);
    std::vector<std::string> changed;
    int64_t newest = *cache.last_change;
    {
        auto st = cache.reader.prepare(kChangesSince);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(*cache.last_change, static_cast<int64_t>(most + 1)));
        std::unordered_set<std::string> seen;
        size_t entries = 0;
        while (true) {
            auto row = st->step();
            if (!row) return Err(DbError(row.error()));
            if (!*row) break;
            if (++entries > most) return false;  // cheaper to read everything
            const int64_t seq = st->column_int64(0);
            if (seq != newest + 1) return false;  // trimmed past what this cache saw
            newest = seq;
            std::string id = st->column_text(1);
            if (seen.insert(id).second) changed.push_back(std::move(id));
        }
    }
    if (changed.empty()) {
        // Nothing newer; a log that went back (another file in this place) starts over.
        auto n = newest_change(cache.reader);
        if (!n) return Err(std::move(n).error());
        return *n && **n == *cache.last_change;
    }
    auto st = cache.reader.prepare(kCacheRowByNode);
    if (!st) return Err(DbError(st.error()));
    auto applied = rows::reread_each(
        *st, changed, [&](const std::string& id, const sqlite::Statement* row) -> DbStatus {
            cache.remove(id);
            if (!row) return {};
            auto r = read_row(*row);
            if (!r) return Err(std::move(r).error());
            cache.add(r->id, r->vector, r->family, r->info, r->order);
            return {};
        });
    if (!applied) return Err(std::move(applied).error());
    cache.last_change = newest;
    cache.pack_if_sparse();
    return true;
}

// Brings the cache up to the file's last commit. The data version is read before the read
// transaction, so a commit after that snapshot changes it again and is seen next time.
DbStatus refresh(FileCache& cache, const std::string& file) {
    if (!cache.reader_open) {
        auto c = sqlite::Connection::open(
            file, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex | sqlite::kOpenNoFollow);
        if (!c) return Err(DbError(c.error()));
        cache.reader = std::move(*c);
        TARNVIK_TRY(cache.reader.exec_batch("PRAGMA busy_timeout = 5000"));
        cache.reader_open = true;
    }
    auto st = cache.reader.prepare("PRAGMA data_version");
    if (!st) return Err(DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    const int64_t version = *row ? st->column_int64(0) : -1;
    st = sqlite::Statement();
    if (cache.loaded && cache.data_version == version) return {};
    // One read snapshot for the whole update.
    auto snapshot = sqlite::Transaction::begin(cache.reader);
    if (!snapshot) return Err(DbError(snapshot.error()));
    auto applied = cache.loaded ? apply_changes(cache) : DbResult<bool>(false);
    DbStatus done;
    if (!applied) {
        done = Err(std::move(applied).error());
    } else if (!*applied) {
        done = load_all(cache);
    }
    (void)snapshot->commit();
    if (!done) {
        cache.clear();  // a half-applied update is not kept
        cache.loaded = false;
        return done;
    }
    cache.loaded = true;
    cache.data_version = version;
    return {};
}

}  // namespace

DbResult<std::vector<VectorHit>> cached_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep) {
    const std::string file = conn.main_filename();
    if (file.empty()) return direct_vector_list(conn, q, trust_limited, keep);
    const std::shared_ptr<FileCache> cache = per_file<FileCache>(file);
    std::lock_guard lock(cache->mu);
    TARNVIK_TRY(refresh(*cache, file));
    const int64_t now = unix_now();
    std::vector<Scored> scored;
    for (const Group& g : cache->groups) {
        auto query = query_for(q, g.family);
        if (!query || query->size() != g.dims || g.blocks.empty()) continue;
        const std::span<const double> b = *query;
        bool query_sure = true;
        double nb2 = 0.0, l1 = 0.0;
        for (double x : b) {
            nb2 += x * x;
            l1 += std::fabs(x);
            if (!std::isfinite(x) || std::fabs(x) > kFloatSafe) query_sure = false;
        }
        const double nb = std::sqrt(nb2);
        if (!std::isfinite(nb) || nb < kTinyNorm) query_sure = false;
        auto admitted = [&](const Block& blk, size_t r) {
            if (!blk.live[r]) return false;
            if (!trust_limited) return true;
            const RowInfo& info = blk.info[r];
            return info.trusted && (info.fresh_until == 0 || info.fresh_until > now);
        };
        auto take_exact = [&](const Block& blk, size_t r) {
            const double c = math::exotic::portable_cosine(
                std::span<const double>(blk.exact.data() + r * g.dims, g.dims), b);
            if (std::isfinite(c)) scored.push_back({c, blk.order[r], &blk.ids[r]});
        };
        size_t eligible = 0;
        for (const auto& blk : g.blocks) {
            for (size_t r = 0; r < blk->size(); ++r) eligible += admitted(*blk, r) ? 1 : 0;
        }
        if (!query_sure || eligible <= keep) {
            for (const auto& blk : g.blocks) {
                for (size_t r = 0; r < blk->size(); ++r) {
                    if (admitted(*blk, r)) take_exact(*blk, r);
                }
            }
            continue;
        }
        // First pass: an estimate of every cosine with a bound on its error. Rounding each
        // component to its 16-bit step moves the dot by at most half a step times the query's
        // L1 norm; the float sums add at most as much again (256 terms, 2^-24 each).
        std::vector<float> qf(g.dims);
        for (size_t d = 0; d < g.dims; ++d) qf[d] = static_cast<float>(b[d]);
        const double steps =
            kSafety * (0.5 + static_cast<double>(g.dims) * 32767.0 * kFloatUnit * 2.0);
        const size_t rows = g.blocks.size() * kBlockRows;
        std::vector<double> estimate(rows, 0.0), bound(rows, 0.0);
        std::vector<double> lower;
        lower.reserve(eligible);
        for (size_t bi = 0; bi < g.blocks.size(); ++bi) {
            const Block& blk = *g.blocks[bi];
            const size_t n = blk.size();
            for (size_t lane_block = 0; lane_block * kLanes < n; ++lane_block) {
                float dot[kLanes] = {};
                const int16_t* lanes = blk.approx.data() + lane_block * g.dims * kLanes;
                for (size_t d = 0; d < g.dims; ++d) {
                    const float qd = qf[d];
                    const int16_t* col = lanes + d * kLanes;
                    for (size_t l = 0; l < kLanes; ++l) dot[l] += static_cast<float>(col[l]) * qd;
                }
                const size_t end = std::min(n, (lane_block + 1) * kLanes);
                for (size_t r = lane_block * kLanes; r < end; ++r) {
                    const double denom = blk.norms[r] * nb;
                    const size_t at = bi * kBlockRows + r;
                    estimate[at] = static_cast<double>(dot[r % kLanes]) * blk.scales[r] / denom;
                    bound[at] = blk.scales[r] * l1 * steps / denom;
                    if (!blk.unsure[r] && admitted(blk, r))
                        lower.push_back(estimate[at] - bound[at]);
                }
            }
        }
        double cut = -std::numeric_limits<double>::infinity();
        if (lower.size() > keep) {
            std::nth_element(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                             lower.end(), std::greater<double>());
            cut = lower[keep - 1];
        }
        // At least `keep` rows have a cosine of `cut` or more, so a row of the true top has an
        // upper bound of at least `cut`: those rows, and the rows without an estimate, are
        // computed exactly.
        for (size_t bi = 0; bi < g.blocks.size(); ++bi) {
            const Block& blk = *g.blocks[bi];
            for (size_t r = 0; r < blk.size(); ++r) {
                if (!admitted(blk, r)) continue;
                const size_t at = bi * kBlockRows + r;
                if (blk.unsure[r] || estimate[at] + bound[at] >= cut) take_exact(blk, r);
            }
        }
    }
    return top(scored, keep);
}

DbResult<std::vector<VectorHit>> direct_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep) {
    auto st = conn.prepare(trust_limited ? kVectorRowsTrusted : kVectorRows);
    if (!st) return Err(DbError(st.error()));
    std::deque<std::string> ids;  // stable addresses for the scored rows
    std::vector<Scored> scored;
    int64_t order = 0;
    while (true) {
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) break;
        auto id = rows::text(*st, 0);
        if (!id) return Err(std::move(id).error());
        auto blob = rows::blob(*st, 1);
        if (!blob) return Err(std::move(blob).error());
        auto family = rows::text(*st, 2);
        if (!family) return Err(std::move(family).error());
        auto query = query_for(q, *family);
        if (!query) continue;
        const std::vector<double> v = split_embedding_blob(*blob);
        if (v.size() != query->size()) continue;
        const double c =
            math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable, v, *query);
        if (!std::isfinite(c)) continue;
        ids.push_back(std::move(*id));
        scored.push_back({c, order++, &ids.back()});
    }
    return top(scored, keep);
}

}  // namespace tarnvik::db::zuvezas
