#include "db/zuvezas/vector_cache.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "base/time.hpp"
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
    "WHERE m.valid_to = 0 ";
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
    "AND (meta.fresh_until = 0 OR meta.fresh_until > unixepoch())";
// The cache keeps every live row with what the trust clause reads.
constexpr const char* kCacheRows =
    "SELECT e.node_id, e.vector, e.family, meta.trust_tier, meta.confidence, meta.fresh_until\n"
    "FROM zuveza_embeddings AS e\n"
    "JOIN zuveza_memories AS m ON m.node_id = e.node_id\n"
    "JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "WHERE m.valid_to = 0";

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
    size_t order;
};

std::vector<VectorHit> top(std::vector<Scored>& scored, size_t keep,
                           const std::vector<std::string>& ids) {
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
    for (const auto& s : scored) out.push_back({ids[s.order], s.cosine});
    return out;
}

// One family and length. `exact` holds the rows as stored (the values every result is
// computed from); `approx` holds them as 16-bit integers scaled per row, eight rows side by
// side, for a first pass that reads a quarter of the bytes and only decides which rows can
// reach the top.
struct Group {
    std::string family;
    size_t dims = 0;
    std::vector<size_t> rows;     // indexes into Snapshot::rows, in load order
    std::vector<double> exact;    // row r at r * dims
    std::vector<int16_t> approx;  // block b, component d, lane l at (b * dims + d) * kLanes + l
    std::vector<double> scales;   // a row's component d is about approx * scale
    std::vector<double> norms;    // square root of the row's sum of squares
    std::vector<uint8_t> unsure;  // rows the float copy cannot bound (always computed exactly)
};

struct RowInfo {
    bool trusted = false;
    int64_t fresh_until = 0;
};

struct Snapshot {
    std::vector<std::string> ids;  // node ids in load order
    std::vector<RowInfo> rows;
    std::vector<Group> groups;
};

struct FileCache {
    std::mutex mu;
    sqlite::Connection reader;
    bool reader_open = false;
    std::optional<int64_t> data_version;
    std::shared_ptr<const Snapshot> snapshot;
};

std::mutex& caches_mu() {
    static auto* m = new std::mutex();
    return *m;
}
// Never destroyed: a pool thread may recall while the process ends.
std::map<std::string, std::shared_ptr<FileCache>>& caches() {
    static auto* m = new std::map<std::string, std::shared_ptr<FileCache>>();
    return *m;
}

DbResult<std::shared_ptr<const Snapshot>> load_snapshot(sqlite::Connection& reader) {
    auto st = reader.prepare(kCacheRows);
    if (!st) return Err(DbError(st.error()));
    auto snap = std::make_shared<Snapshot>();
    std::map<std::pair<std::string, size_t>, size_t> group_of;
    std::vector<std::vector<double>> vectors;
    std::vector<size_t> row_group;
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
        const std::string tier = st->column_text(3);
        const double confidence = st->column_double(4);
        const int64_t fresh = st->column_int64(5);
        std::vector<double> v = split_embedding_blob(*blob);
        const auto key = std::make_pair(*family, v.size());
        auto [it, added] = group_of.emplace(key, snap->groups.size());
        if (added) snap->groups.push_back(Group{*family, v.size(), {}, {}, {}, {}, {}, {}});
        Group& g = snap->groups[it->second];
        g.rows.push_back(snap->ids.size());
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
        g.norms.push_back(norm);
        g.scales.push_back(scale);
        g.unsure.push_back(unsure ? 1 : 0);
        g.exact.insert(g.exact.end(), v.begin(), v.end());
        const size_t r = g.rows.size() - 1;
        if (r % kLanes == 0) g.approx.resize(g.approx.size() + g.dims * kLanes, 0);
        const size_t base = (r / kLanes) * g.dims * kLanes + r % kLanes;
        for (size_t d = 0; d < g.dims && !unsure; ++d) {
            g.approx[base + d * kLanes] = static_cast<int16_t>(std::lround(v[d] / scale));
        }
        snap->ids.push_back(std::move(*id));
        snap->rows.push_back({passes_trust(tier, confidence), fresh});
    }
    return std::shared_ptr<const Snapshot>(std::move(snap));
}

DbResult<std::shared_ptr<const Snapshot>> current_snapshot(const std::string& file) {
    std::shared_ptr<FileCache> cache;
    {
        std::lock_guard lock(caches_mu());
        auto& slot = caches()[file];
        if (!slot) slot = std::make_shared<FileCache>();
        cache = slot;
    }
    std::lock_guard lock(cache->mu);
    if (!cache->reader_open) {
        auto c = sqlite::Connection::open(
            file, sqlite::kOpenReadOnly | sqlite::kOpenNoMutex | sqlite::kOpenNoFollow);
        if (!c) return Err(DbError(c.error()));
        cache->reader = std::move(*c);
        TARNVIK_TRY(cache->reader.exec_batch("PRAGMA busy_timeout = 5000"));
        cache->reader_open = true;
    }
    auto st = cache->reader.prepare("PRAGMA data_version");
    if (!st) return Err(DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    const int64_t version = *row ? st->column_int64(0) : -1;
    if (cache->snapshot && cache->data_version == version) return cache->snapshot;
    auto snap = load_snapshot(cache->reader);
    if (!snap) return Err(std::move(snap).error());
    cache->snapshot = *snap;
    cache->data_version = version;
    return cache->snapshot;
}

}  // namespace

DbResult<std::vector<VectorHit>> cached_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep) {
    const std::string file = conn.main_filename();
    if (file.empty()) return direct_vector_list(conn, q, trust_limited, keep);
    auto snap = current_snapshot(file);
    if (!snap) return Err(std::move(snap).error());
    const Snapshot& s = **snap;
    const int64_t now = unix_now();
    std::vector<Scored> scored;
    for (const Group& g : s.groups) {
        auto query = query_for(q, g.family);
        if (!query || query->size() != g.dims || g.rows.empty()) continue;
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
        const size_t n = g.rows.size();
        auto admitted = [&](size_t r) {
            if (!trust_limited) return true;
            const RowInfo& info = s.rows[g.rows[r]];
            return info.trusted && (info.fresh_until == 0 || info.fresh_until > now);
        };
        auto exact_cosine = [&](size_t r) {
            return math::exotic::portable_cosine(
                std::span<const double>(g.exact.data() + r * g.dims, g.dims), b);
        };
        auto take_exact = [&](size_t r) {
            const double c = exact_cosine(r);
            if (std::isfinite(c)) scored.push_back({c, g.rows[r]});
        };
        std::vector<size_t> eligible;
        eligible.reserve(n);
        for (size_t r = 0; r < n; ++r) {
            if (admitted(r)) eligible.push_back(r);
        }
        if (!query_sure || eligible.size() <= keep) {
            for (size_t r : eligible) take_exact(r);
            continue;
        }
        // First pass: an estimate of every cosine with a bound on its error. Rounding each
        // component to its 16-bit step moves the dot by at most half a step times the query's
        // L1 norm; the float sums add at most as much again (256 terms, 2^-24 each).
        std::vector<float> qf(g.dims);
        for (size_t d = 0; d < g.dims; ++d) qf[d] = static_cast<float>(b[d]);
        const double steps =
            kSafety * (0.5 + static_cast<double>(g.dims) * 32767.0 * kFloatUnit * 2.0);
        std::vector<double> estimate(n, 0.0), bound(n, 0.0);
        for (size_t block = 0; block * kLanes < n; ++block) {
            float dot[kLanes] = {};
            const int16_t* lanes = g.approx.data() + block * g.dims * kLanes;
            for (size_t d = 0; d < g.dims; ++d) {
                const float qd = qf[d];
                const int16_t* col = lanes + d * kLanes;
                for (size_t l = 0; l < kLanes; ++l) dot[l] += static_cast<float>(col[l]) * qd;
            }
            const size_t end = std::min(n, (block + 1) * kLanes);
            for (size_t r = block * kLanes; r < end; ++r) {
                const double denom = g.norms[r] * nb;
                estimate[r] = static_cast<double>(dot[r % kLanes]) * g.scales[r] / denom;
                bound[r] = g.scales[r] * l1 * steps / denom;
            }
        }
        std::vector<double> lower;
        lower.reserve(eligible.size());
        for (size_t r : eligible) {
            if (!g.unsure[r]) lower.push_back(estimate[r] - bound[r]);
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
        for (size_t r : eligible) {
            if (g.unsure[r] || estimate[r] + bound[r] >= cut) take_exact(r);
        }
    }
    return top(scored, keep, s.ids);
}

DbResult<std::vector<VectorHit>> direct_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep) {
    auto st = conn.prepare(trust_limited ? kVectorRowsTrusted : kVectorRows);
    if (!st) return Err(DbError(st.error()));
    std::vector<std::string> ids;
    std::vector<Scored> scored;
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
        scored.push_back({c, ids.size()});
        ids.push_back(std::move(*id));
    }
    return top(scored, keep, ids);
}

}  // namespace tarnvik::db::zuvezas
