#include "db/zuvezas/vector_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/time.hpp"
#include "db/zuvezas/per_file.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/stats.hpp"
#include "runtime/fork_join.hpp"

namespace tarnvik::db::zuvezas {
namespace {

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

// Highest cosine first; equal cosines in the direct scan's row order. A total order (the
// rowids differ), so the best `keep` of every part together hold the best `keep` of all.
bool better(const Scored& a, const Scored& b) {
    if (a.cosine != b.cosine) return a.cosine > b.cosine;
    return a.order < b.order;
}

void keep_best(std::vector<Scored>& scored, size_t keep) {
    if (scored.size() <= keep) return;
    std::nth_element(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep),
                     scored.end(), better);
    scored.resize(keep);
}

std::vector<VectorHit> top(std::vector<Scored>& scored, size_t keep) {
    keep_best(scored, keep);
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

// Storage on 64-byte boundaries, so component d of a lane group fills one cache line.
template <class T>
struct Aligned64 {
    using value_type = T;
    Aligned64() = default;
    template <class U>
    Aligned64(const Aligned64<U>&) {}
    T* allocate(size_t n) {
        const size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
        void* p = std::aligned_alloc(64, bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    bool operator==(const Aligned64<U>&) const {
        return true;
    }
};

// Up to kBlockRows rows of one family and length, the unit the scan splits over threads.
// The vectors are kept as stored, in lane groups of kCosineLanes rows (lane_slot), with each
// row's norm computed once when it enters; lanes past the last row hold zeros. A removed
// row's slot is dead until a later row of the group takes it over.
using math::exotic::kCosineLanes;
constexpr size_t kBlockRows = 1024;  // a multiple of kCosineLanes
struct Block {
    std::vector<std::string> ids;
    std::vector<int64_t> order;  // the memory's rowid
    std::vector<RowInfo> info;
    std::vector<uint8_t> live;
    std::vector<double> norms;  // math::exotic::cosine_norm of the row
    std::vector<double, Aligned64<double>> lanes;
    size_t size() const { return ids.size(); }
    size_t lane_groups() const { return (size() + kCosineLanes - 1) / kCosineLanes; }
};

struct Group {
    std::string family;
    size_t dims = 0;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<std::pair<size_t, size_t>> free;  // dead slots: block, row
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

    // Writes a row into its slot: the vector into its lane, its norm, its values.
    static void fill(Group& g, Where at, const std::string& id, std::span<const double> v,
                     RowInfo info, int64_t order) {
        Block& b = *g.blocks[at.block];
        double* lane_group = b.lanes.data() + (at.row / kCosineLanes) * g.dims * kCosineLanes;
        for (size_t d = 0; d < g.dims; ++d) {
            lane_group[math::exotic::lane_slot(d, at.row % kCosineLanes)] = v[d];
        }
        b.ids[at.row] = id;
        b.order[at.row] = order;
        b.info[at.row] = info;
        b.live[at.row] = 1;
        b.norms[at.row] = math::exotic::cosine_norm(v);
    }

    // A new row: into a dead slot of its group when there is one, else at the end.
    void add(const std::string& id, std::span<const double> v, const std::string& family,
             RowInfo info, int64_t order) {
        auto [it, added] = group_of.emplace(std::make_pair(family, v.size()), groups.size());
        if (added) groups.push_back(Group{family, v.size(), {}, {}});
        Group& g = groups[it->second];
        Where at{it->second, 0, 0};
        if (!g.free.empty()) {
            std::tie(at.block, at.row) = g.free.back();
            g.free.pop_back();
            --dead;
        } else {
            if (g.blocks.empty() || g.blocks.back()->size() == kBlockRows) {
                // A group past its first block is a large one: its next blocks fill up, so
                // their room is taken at once; a small group grows as it needs.
                auto b = std::make_unique<Block>();
                if (!g.blocks.empty()) b->lanes.reserve(kBlockRows * g.dims);
                g.blocks.push_back(std::move(b));
            }
            Block& b = *g.blocks.back();
            at.block = g.blocks.size() - 1;
            at.row = b.size();
            b.ids.emplace_back();
            b.order.push_back(0);
            b.info.emplace_back();
            b.live.push_back(0);
            b.norms.push_back(0.0);
            if (at.row % kCosineLanes == 0) b.lanes.resize(b.lanes.size() + g.dims * kCosineLanes);
        }
        fill(g, at, id, v, info, order);
        where[id] = at;
        ++live;
    }

    void remove(const std::string& id) {
        auto it = where.find(id);
        if (it == where.end()) return;
        const Where at = it->second;
        Group& g = groups[at.group];
        Block& b = *g.blocks[at.block];
        b.live[at.row] = 0;
        b.ids[at.row].clear();
        g.free.emplace_back(at.block, at.row);
        where.erase(it);
        --live;
        ++dead;
    }

    // A row read again: in place when it keeps its family and length, else moved.
    void put(const CachedRow& r) {
        auto it = where.find(r.id);
        if (it != where.end()) {
            Group& g = groups[it->second.group];
            if (g.family == r.family && g.dims == r.vector.size()) {
                fill(g, it->second, r.id, r.vector, r.info, r.order);
                return;
            }
            remove(r.id);
        }
        add(r.id, r.vector, r.family, r.info, r.order);
    }

    // Packs the live rows into fresh blocks once dead slots weigh on the scan (the store
    // shrank by a quarter, or the rows moved to another family).
    void pack_if_sparse() {
        if (dead < kBlockRows || dead < live / 4) return;
        std::vector<Group> old = std::move(groups);
        clear();
        std::vector<double> v;
        for (const Group& g : old) {
            v.resize(g.dims);
            for (const auto& b : g.blocks) {
                for (size_t r = 0; r < b->size(); ++r) {
                    if (!b->live[r]) continue;
                    const double* lane_group =
                        b->lanes.data() + (r / kCosineLanes) * g.dims * kCosineLanes;
                    for (size_t d = 0; d < g.dims; ++d) {
                        v[d] = lane_group[math::exotic::lane_slot(d, r % kCosineLanes)];
                    }
                    add(b->ids[r], v, g.family, b->info[r], b->order[r]);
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
    auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& s) -> DbStatus {
        auto r = read_row(s);
        if (!r) return Err(std::move(r).error());
        cache.add(r->id, r->vector, r->family, r->info, r->order);
        return {};
    });
    if (!read) return Err(std::move(read).error());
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
        bool followed = true;
        auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& s) {
            const int64_t seq = s.column_int64(0);
            // More entries than is worth it (cheaper to read everything), or trimmed past
            // what this cache saw.
            if (++entries > most || seq != newest + 1) {
                followed = false;
                return false;
            }
            newest = seq;
            std::string id = s.column_text(1);
            if (seen.insert(id).second) changed.push_back(std::move(id));
            return true;
        });
        if (!read) return Err(DbError(std::move(read).error()));
        if (!followed) return false;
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
            if (!row) {
                cache.remove(id);
                return {};
            }
            auto r = read_row(*row);
            if (!r) return Err(std::move(r).error());
            cache.put(*r);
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
    auto snapshot = sqlite::Transaction::begin(cache.reader, sqlite::TxAccess::Read);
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

// Threads beside the caller for one scan: one per other core, since a single core reads the
// doubles of 100,000 rows (205 MB) no faster than about 15 ms.
size_t scan_helpers() {
    static const size_t n = std::max(1u, std::thread::hardware_concurrency()) - 1;
    return n;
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
        const double* query_data = query->data();
        const double query_norm = math::exotic::cosine_norm(*query);
        // One part per block; each keeps its own best `keep`, merged below.
        std::vector<std::vector<Scored>> best(g.blocks.size());
        runtime::run_parts(
            runtime::blocking_pool(), g.blocks.size(), scan_helpers(), [&](size_t part) {
                const Block& blk = *g.blocks[part];
                std::vector<double> dots(blk.lane_groups() * math::exotic::kCosineLanes);
                math::exotic::dot_lane_groups(blk.lanes.data(), blk.lane_groups(), g.dims,
                                              query_data, dots.data());
                std::vector<Scored>& mine = best[part];
                for (size_t r = 0; r < blk.size(); ++r) {
                    if (!blk.live[r]) continue;
                    if (trust_limited) {
                        const RowInfo& info = blk.info[r];
                        if (!info.trusted || (info.fresh_until != 0 && info.fresh_until <= now))
                            continue;
                    }
                    const double c =
                        math::exotic::cosine_from_norms(dots[r], blk.norms[r], query_norm);
                    if (std::isfinite(c)) mine.push_back({c, blk.order[r], &blk.ids[r]});
                }
                keep_best(mine, keep);
            });
        for (auto& part : best) scored.insert(scored.end(), part.begin(), part.end());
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
    auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& s) -> DbStatus {
        auto id = rows::text(s, 0);
        if (!id) return Err(std::move(id).error());
        auto blob = rows::blob(s, 1);
        if (!blob) return Err(std::move(blob).error());
        auto family = rows::text(s, 2);
        if (!family) return Err(std::move(family).error());
        auto query = query_for(q, *family);
        if (!query) return {};
        const std::vector<double> v = split_embedding_blob(*blob);
        if (v.size() != query->size()) return {};
        const double c =
            math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable, v, *query);
        if (!std::isfinite(c)) return {};
        ids.push_back(std::move(*id));
        scored.push_back({c, order++, &ids.back()});
        return {};
    });
    if (!read) return Err(std::move(read).error());
    return top(scored, keep);
}

}  // namespace tarnvik::db::zuvezas
