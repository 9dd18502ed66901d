#include "db/zuvezas/edges.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/per_file.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "math/exotic/stats.hpp"

namespace tarnvik::db::zuvezas {
namespace {

// Chunk sources that no longer take part: retired, or without a vector. Only nodes that
// existed when the rebuild read the vectors (rowid up to ?1).
constexpr const char* kDeleteStaleChunkEdges =
    "DELETE FROM zuveza_edges\n"
    "         WHERE source_id IN (SELECT id FROM zuveza_nodes WHERE kind = 'memory_chunk'\n"
    "             AND rowid <= ?1 AND (valid_to != 0\n"
    "                 OR id NOT IN (SELECT node_id FROM zuveza_embeddings)))";
constexpr const char* kLiveChunkVectors =
    "SELECT n.rowid, n.id, e.vector, e.family\n"
    "         FROM zuveza_nodes AS n\n"
    "         JOIN zuveza_embeddings AS e ON e.node_id = n.id\n"
    "         WHERE n.kind = 'memory_chunk' AND n.valid_to = 0\n"
    "         ORDER BY n.rowid";
constexpr const char* kMaxNodeRowid = "SELECT COALESCE(MAX(rowid), 0) FROM zuveza_nodes";
// The rebuild's edges of one source: to nodes it read, not to newer ones.
constexpr const char* kDeleteSourceEdges =
    "DELETE FROM zuveza_edges WHERE source_id = ?1\n"
    "         AND (SELECT rowid FROM zuveza_nodes WHERE id = zuveza_edges.target_id) <= ?2";
// Both ends still live when the batch is written (another connection may have retired one
// since the vectors were read).
constexpr const char* kUpsertLiveEdge =
    "INSERT INTO zuveza_edges (source_id, target_id, weight)\n"
    "         SELECT ?1, ?2, ?3\n"
    "         WHERE EXISTS (SELECT 1 FROM zuveza_nodes WHERE id = ?1 AND valid_to = 0)\n"
    "           AND EXISTS (SELECT 1 FROM zuveza_nodes WHERE id = ?2 AND valid_to = 0)\n"
    "         ON CONFLICT(source_id, target_id) DO UPDATE SET weight = excluded.weight";
constexpr const char* kUpsertEdge =
    "INSERT INTO zuveza_edges (source_id, target_id, weight)\n"
    "                     VALUES (?1, ?2, ?3)\n"
    "                     ON CONFLICT(source_id, target_id) DO UPDATE SET weight = "
    "excluded.weight";

constexpr const char* kStartRebuild =
    "INSERT INTO zuveza_edge_rebuilds (id, threshold, next_rowid, started_at)\n"
    "         VALUES (1, ?1, 0, ?2)\n"
    "         ON CONFLICT(id) DO UPDATE SET threshold = excluded.threshold,\n"
    "             next_rowid = 0, started_at = excluded.started_at";
constexpr const char* kReadRebuild =
    "SELECT threshold, next_rowid FROM zuveza_edge_rebuilds WHERE id = 1";
constexpr const char* kAdvanceRebuild =
    "UPDATE zuveza_edge_rebuilds SET next_rowid = ?1 WHERE id = 1";
constexpr const char* kFinishRebuild = "DELETE FROM zuveza_edge_rebuilds WHERE id = 1";
constexpr const char* kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE)";
constexpr const char* kBusyTimeout = "PRAGMA busy_timeout";
// How long the last checkpoint waits on a reader. While it waits it holds every writer off,
// so with the connection's own 5 s a screen's open query made the app's writes fail.
constexpr int kCheckpointWaitMs = 50;

constexpr const char* kNodeWithVector =
    "SELECT n.rowid, n.kind, n.valid_to, e.vector, e.family\n"
    "         FROM zuveza_nodes AS n\n"
    "         LEFT JOIN zuveza_embeddings AS e ON e.node_id = n.id\n"
    "         WHERE n.id = ?1";
constexpr const char* kDeleteChunkEdgesTo =
    "DELETE FROM zuveza_edges WHERE target_id = ?1\n"
    "         AND EXISTS (SELECT 1 FROM zuveza_nodes\n"
    "             WHERE id = zuveza_edges.source_id AND kind = 'memory_chunk')";
constexpr const char* kDeleteEdgesFrom = "DELETE FROM zuveza_edges WHERE source_id = ?1";
constexpr const char* kLiveChunksOfFamily =
    "SELECT n.rowid, n.id, e.vector\n"
    "         FROM zuveza_nodes AS n\n"
    "         JOIN zuveza_embeddings AS e ON e.node_id = n.id\n"
    "         WHERE n.kind = 'memory_chunk' AND n.valid_to = 0 AND e.family = ?1";

constexpr const char* kEmbeddingOf = "SELECT vector FROM zuveza_embeddings WHERE node_id = ?1";
// The change log that the schema's triggers fill on every write to the node, embedding,
// memory and metadata rows: from the last entry applied (which must still be there, the
// same) on.
constexpr const char* kNewestChange =
    "SELECT seq, node_id FROM zuveza_vector_changes ORDER BY seq DESC LIMIT 1";
constexpr const char* kChangesFrom =
    "SELECT seq, node_id FROM zuveza_vector_changes WHERE seq >= ?1 ORDER BY seq LIMIT ?2";

// Pair work per batch (estimates of one cosine each): a batch takes a few tens of ms.
constexpr size_t kPairsPerBatch = 2'000'000;
constexpr size_t kMinBatchNodes = 8;
constexpr size_t kTile = 8;

double exact_cosine(std::span<const double> a, std::span<const double> b) {
    return math::exotic::cosine_similarity(math::exotic::CosineBackend::Portable, a, b);
}

// One family and length: the vectors in rowid order, and unit-length float copies for a
// first pass that only rules pairs out. A float estimate of a cosine of unit vectors is off
// by at most about dims × 2^-24 (rounding of the components, the products and the sums, all
// terms bounded by 1 in sum); pairs whose estimate is below the threshold by more than a
// wide margin cannot reach it, every other pair is computed exactly as before.
struct Group {
    size_t dims = 0;
    std::vector<size_t> nodes;   // indexes into the node list
    std::vector<float> unit;     // row p at p * dims
    std::vector<uint8_t> exact;  // rows the estimate cannot bound
};

struct Node {
    int64_t rowid = 0;
    std::string id;
    std::vector<double> vector;
    std::string family;
    size_t group = 0;
    size_t position = 0;  // within the group
};

struct Loaded {
    int64_t max_rowid = 0;
    std::vector<Node> nodes;
    std::vector<Group> groups;
};

float estimate(const float* a, const float* b, size_t dims) {
    float acc[8] = {};
    size_t d = 0;
    for (; d + 8 <= dims; d += 8) {
        for (size_t l = 0; l < 8; ++l) acc[l] += a[d + l] * b[d + l];
    }
    float sum = 0.0f;
    for (; d < dims; ++d) sum += a[d] * b[d];
    for (float x : acc) sum += x;
    return sum;
}

double margin(size_t dims) {
    return 1e-4 + static_cast<double>(dims) * 4.0 / 16777216.0;
}

// One live chunk's row of kLiveChunkVectors, its vector unpacked.
struct LiveChunk {
    int64_t rowid = 0;
    std::string id;
    std::vector<double> vector;
    std::string family;
};

// Calls `on_chunk` with every live chunk, in rowid order; a bad row or step stops it.
template <class F>
DbStatus for_each_live_chunk(sqlite::Connection& conn, F&& on_chunk) {
    auto st = conn.prepare(kLiveChunkVectors);
    if (!st) return Err(DbError(st.error()));
    return sqlite::for_each_row(*st, [&](const sqlite::Statement& r) -> DbStatus {
        auto rowid = rows::integer(r, 0);
        if (!rowid) return Err(std::move(rowid).error());
        auto id = rows::text(r, 1);
        if (!id) return Err(std::move(id).error());
        auto blob = rows::blob(r, 2);
        if (!blob) return Err(std::move(blob).error());
        auto family = rows::text(r, 3);
        if (!family) return Err(std::move(family).error());
        on_chunk(
            LiveChunk{*rowid, std::move(*id), split_embedding_blob(*blob), std::move(*family)});
        return {};
    });
}

DbResult<Loaded> load_chunks(sqlite::Connection& conn) {
    Loaded out;
    // One read snapshot for both statements, which holds no write lock while it reads.
    auto snapshot = sqlite::Transaction::begin_or_nest(conn, "zuveza_read", sqlite::TxAccess::Read);
    if (!snapshot) return Err(DbError(snapshot.error()));
    {
        auto st = conn.prepare(kMaxNodeRowid);
        if (!st) return Err(DbError(st.error()));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) out.max_rowid = st->column_int64(0);
    }
    std::map<std::pair<std::string, size_t>, size_t> group_of;
    {
        auto read = for_each_live_chunk(conn, [&](LiveChunk c) {
            Node n{c.rowid, std::move(c.id), std::move(c.vector), std::move(c.family), 0, 0};
            auto [it, added] =
                group_of.emplace(std::make_pair(n.family, n.vector.size()), out.groups.size());
            if (added) out.groups.push_back(Group{n.vector.size(), {}, {}, {}});
            Group& g = out.groups[it->second];
            n.group = it->second;
            n.position = g.nodes.size();
            g.nodes.push_back(out.nodes.size());
            double sq = 0.0;
            bool finite = true;
            for (double x : n.vector) {
                sq += x * x;
                if (!std::isfinite(x)) finite = false;
            }
            const double norm = std::sqrt(sq);
            const bool sure = finite && std::isfinite(norm) && norm > 1e-30;
            g.exact.push_back(sure ? 0 : 1);
            for (double x : n.vector) g.unit.push_back(sure ? static_cast<float>(x / norm) : 0.0f);
            out.nodes.push_back(std::move(n));
        });
        if (!read) return Err(std::move(read).error());
    }
    TARNVIK_TRY(snapshot->commit());
    return out;
}

struct Edge {
    size_t to;  // node index
    double weight;
};

// The edges from nodes [from, to) of the node list to later nodes of their groups.
std::vector<std::vector<Edge>> batch_edges(const Loaded& l, size_t from, size_t to,
                                           double threshold) {
    std::vector<std::vector<Edge>> out(to - from);
    // Consecutive nodes of one group are consecutive within it: tiles of them share the
    // reads of the later rows.
    size_t i = from;
    while (i < to) {
        const Node& first = l.nodes[i];
        const Group& g = l.groups[first.group];
        size_t end = i + 1;
        while (end < to && end - i < kTile && l.nodes[end].group == first.group) ++end;
        const size_t p0 = first.position, p1 = p0 + (end - i);
        const double cut = threshold - margin(g.dims);
        for (size_t q = p0 + 1; q < g.nodes.size(); ++q) {
            const float* b = g.unit.data() + q * g.dims;
            for (size_t p = p0; p < std::min(p1, q); ++p) {
                const bool need_exact = g.exact[p] || g.exact[q];
                if (!need_exact &&
                    static_cast<double>(estimate(g.unit.data() + p * g.dims, b, g.dims)) < cut) {
                    continue;
                }
                const Node& a = l.nodes[g.nodes[p]];
                const Node& c = l.nodes[g.nodes[q]];
                const double w = exact_cosine(a.vector, c.vector);
                if (!(w >= threshold)) continue;
                out[g.nodes[p] - from].push_back({g.nodes[q], w});
            }
        }
        i = end;
    }
    return out;
}

std::mutex& rebuild_lock_for(const std::string& file) {
    static auto* mu = new std::mutex();
    static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::lock_guard lock(*mu);
    auto& slot = (*locks)[file];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// A TRUNCATE checkpoint that gives up after a short wait on readers, then puts the
// connection's busy timeout back.
void checkpoint_briefly(sqlite::Connection& conn) {
    int previous = -1;
    if (auto st = conn.prepare(kBusyTimeout); st) {
        if (auto row = st->step(); row && *row) previous = static_cast<int>(st->column_int64(0));
    }
    if (previous < 0) return;  // cannot restore it: leave the WAL for the next checkpoint
    conn.set_busy_timeout(kCheckpointWaitMs);
    (void)conn.exec_batch(kCheckpoint);
    conn.set_busy_timeout(previous);
}

DbResult<int64_t> run_rebuild(sqlite::Connection& conn, double threshold, int64_t next_rowid,
                              const RebuildBatchDone& batch_done = {}) {
    auto loaded = load_chunks(conn);
    if (!loaded) return Err(std::move(loaded).error());
    const Loaded& l = *loaded;
    {
        auto scope = WriteScope::begin(conn);
        if (!scope) return Err(std::move(scope).error());
        TARNVIK_TRY(conn.execute(kDeleteStaleChunkEdges, l.max_rowid));
        TARNVIK_TRY(scope->commit());
    }
    size_t start = 0;
    while (start < l.nodes.size() && l.nodes[start].rowid < next_rowid) ++start;
    int64_t written = 0;
    while (start < l.nodes.size()) {
        const size_t later = l.nodes.size() - start;
        const size_t count =
            std::min(later, std::max(kMinBatchNodes, kPairsPerBatch / std::max<size_t>(later, 1)));
        const size_t end = start + count;
        // The cosines first, then a short transaction for the writes.
        const auto edges = batch_edges(l, start, end, threshold);
        auto scope = WriteScope::begin(conn);
        if (!scope) return Err(std::move(scope).error());
        auto del = conn.prepare(kDeleteSourceEdges);
        if (!del) return Err(DbError(del.error()));
        auto ins = conn.prepare(kUpsertLiveEdge);
        if (!ins) return Err(DbError(ins.error()));
        for (size_t k = start; k < end; ++k) {
            const Node& a = l.nodes[k];
            TARNVIK_TRY(del->reset());
            TARNVIK_TRY(del->bind_all(a.id, l.max_rowid));
            TARNVIK_TRY(del->run());
            for (const Edge& e : edges[k - start]) {
                TARNVIK_TRY(ins->reset());
                TARNVIK_TRY(ins->bind_all(a.id, l.nodes[e.to].id, e.weight));
                auto n = ins->run();
                if (!n) return Err(DbError(n.error()));
                written += *n;
            }
        }
        TARNVIK_TRY(conn.execute(kAdvanceRebuild, l.nodes[end - 1].rowid + 1));
        TARNVIK_TRY(scope->commit());
        if (batch_done) batch_done(l.nodes[end - 1].rowid + 1);
        start = end;
    }
    {
        auto scope = WriteScope::begin(conn);
        if (!scope) return Err(std::move(scope).error());
        TARNVIK_TRY(conn.execute(kFinishRebuild));
        TARNVIK_TRY(scope->commit());
    }
    // The batches leave a WAL behind; give its pages back (a reader in the way only makes
    // this a partial checkpoint, which is fine).
    if (!conn.in_transaction()) checkpoint_briefly(conn);
    return written;
}

// The unit-length float copies of the live chunk vectors of one database file, kept in this
// process for the edges of one write: read once, then only the rows the change log names.
// They only rule pairs out (as in the rebuild's first pass); every pair they cannot rule out
// is computed from the stored vector, so the edges are exactly those of the plain scan.
struct ChunkGroup {
    size_t dims = 0;
    std::vector<std::string> ids;
    std::vector<int64_t> rowids;
    std::vector<uint8_t> live;
    std::vector<uint8_t> exact;  // rows the estimate cannot bound
    std::vector<float> unit;     // row r at r * dims
};

struct ChunkCache {
    std::mutex mu;  // held for a whole update
    bool loaded = false;
    int64_t last_seq = 0;
    std::string last_node;  // the node of entry last_seq
    std::map<std::pair<std::string, size_t>, ChunkGroup> groups;
    std::unordered_map<std::string, std::pair<ChunkGroup*, size_t>> where;
    size_t live = 0, dead = 0;

    void clear() {
        loaded = false;
        groups.clear();
        where.clear();
        live = dead = 0;
    }

    void remove(const std::string& id) {
        auto it = where.find(id);
        if (it == where.end()) return;
        it->second.first->live[it->second.second] = 0;
        where.erase(it);
        --live;
        ++dead;
    }

    void add(const std::string& id, int64_t rowid, const std::string& family,
             std::span<const double> v) {
        remove(id);
        ChunkGroup& g = groups[{family, v.size()}];
        g.dims = v.size();
        double sq = 0.0;
        bool finite = true;
        for (double x : v) {
            sq += x * x;
            if (!std::isfinite(x)) finite = false;
        }
        const double norm = std::sqrt(sq);
        const bool sure = finite && std::isfinite(norm) && norm > 1e-30;
        where[id] = {&g, g.ids.size()};
        g.ids.push_back(id);
        g.rowids.push_back(rowid);
        g.live.push_back(1);
        g.exact.push_back(sure ? 0 : 1);
        for (double x : v) g.unit.push_back(sure ? static_cast<float>(x / norm) : 0.0f);
        ++live;
    }

    // Drops the dead rows once they weigh on the scan.
    void pack_if_sparse() {
        if (dead < 1024 || dead < live / 4) return;
        where.clear();
        for (auto& [key, g] : groups) {
            ChunkGroup packed;
            packed.dims = g.dims;
            for (size_t r = 0; r < g.ids.size(); ++r) {
                if (!g.live[r]) continue;
                packed.ids.push_back(std::move(g.ids[r]));
                packed.rowids.push_back(g.rowids[r]);
                packed.live.push_back(1);
                packed.exact.push_back(g.exact[r]);
                packed.unit.insert(packed.unit.end(),
                                   g.unit.begin() + static_cast<std::ptrdiff_t>(r * g.dims),
                                   g.unit.begin() + static_cast<std::ptrdiff_t>((r + 1) * g.dims));
            }
            g = std::move(packed);
            for (size_t r = 0; r < g.ids.size(); ++r) where[g.ids[r]] = {&g, r};
        }
        dead = 0;
    }
};

// The newest change-log entry; none when the file keeps no change log.
DbResult<std::optional<std::pair<int64_t, std::string>>> newest_change(sqlite::Connection& conn) {
    using Entry = std::optional<std::pair<int64_t, std::string>>;
    auto st = conn.prepare(kNewestChange);
    if (!st) return Entry();
    auto row = st->step();
    if (!row) return Err(DbError(row.error()));
    if (!*row) return Entry(std::make_pair(int64_t{0}, std::string()));
    return Entry(std::make_pair(st->column_int64(0), st->column_text(1)));
}

DbStatus load_chunk_cache(sqlite::Connection& conn, ChunkCache& cache, int64_t seq,
                          std::string node) {
    cache.clear();
    auto read = for_each_live_chunk(
        conn, [&](LiveChunk c) { cache.add(c.id, c.rowid, c.family, std::move(c.vector)); });
    if (!read) return Err(std::move(read).error());
    cache.last_seq = seq;
    cache.last_node = std::move(node);
    cache.loaded = true;
    return {};
}

// The rows the change log names since the last look, read again; false when the log cannot
// tell (the last entry trimmed or gone, or too many entries to be worth it).
DbResult<bool> apply_chunk_changes(sqlite::Connection& conn, ChunkCache& cache) {
    const size_t most = std::max<size_t>(4096, cache.live / 8);
    std::vector<std::string> changed;
    int64_t seq = cache.last_seq;
    std::string node = cache.last_node;
    {
        auto st = conn.prepare(kChangesFrom);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(cache.last_seq, static_cast<int64_t>(most + 2)));
        bool first = true;
        bool followed = true;
        size_t entries = 0;
        auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& row) {
            const int64_t s = row.column_int64(0);
            std::string id = row.column_text(1);
            if (first) {
                // The entry last applied, unchanged: the log is the one this cache followed.
                followed = s == cache.last_seq && id == cache.last_node;
                first = false;
                return followed;
            }
            if (++entries > most || s != seq + 1) {
                followed = false;
                return false;
            }
            seq = s;
            node = id;
            changed.push_back(std::move(id));
            return true;
        });
        if (!read) return Err(DbError(std::move(read).error()));
        if (first || !followed) return false;
    }
    if (changed.empty()) return true;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    auto st = conn.prepare(kNodeWithVector);
    if (!st) return Err(DbError(st.error()));
    auto applied = rows::reread_each(
        *st, changed, [&](const std::string& id, const sqlite::Statement* row) -> DbStatus {
            cache.remove(id);
            if (!row || row->column_text(1) != "memory_chunk" || row->column_int64(2) != 0 ||
                row->column_type(3) == sqlite::ColumnType::Null) {
                return {};
            }
            auto blob = rows::blob(*row, 3);
            if (!blob) return Err(std::move(blob).error());
            auto family = rows::text(*row, 4);
            if (!family) return Err(std::move(family).error());
            cache.add(id, row->column_int64(0), *family, split_embedding_blob(*blob));
            return {};
        });
    if (!applied) return Err(std::move(applied).error());
    cache.last_seq = seq;
    cache.last_node = std::move(node);
    cache.pack_if_sparse();
    return true;
}

// Brings the cache up to what `conn` sees, inside its write transaction (no other writer
// can change the rows meanwhile). False when the file keeps no change log.
DbResult<bool> refresh_chunk_cache(sqlite::Connection& conn, ChunkCache& cache) {
    if (cache.loaded) {
        auto applied = apply_chunk_changes(conn, cache);
        if (!applied) {
            cache.clear();
            return Err(std::move(applied).error());
        }
        if (*applied) return true;
    }
    auto newest = newest_change(conn);
    if (!newest) return Err(std::move(newest).error());
    if (!*newest) return false;
    auto loaded = load_chunk_cache(conn, cache, (*newest)->first, (*newest)->second);
    if (!loaded) {
        cache.clear();
        return Err(std::move(loaded).error());
    }
    return true;
}

struct Found {
    std::string source, target;
    double weight;
};

// The pairs of `self` with the cached rows of its group that can reach the threshold,
// computed from the stored vectors. False when the file keeps no change log.
DbResult<bool> cached_edges(sqlite::Connection& conn, std::string_view node_id, int64_t self_rowid,
                            const std::vector<double>& self, const std::string& family,
                            double threshold, std::vector<Found>& found) {
    const std::string file = conn.main_filename();
    if (file.empty()) return false;
    const std::shared_ptr<ChunkCache> cache = per_file<ChunkCache>(file);
    std::lock_guard lock(cache->mu);
    auto fresh = refresh_chunk_cache(conn, *cache);
    if (!fresh) return Err(std::move(fresh).error());
    if (!*fresh) return false;
    auto it = cache->groups.find({family, self.size()});
    if (it == cache->groups.end()) return true;
    const ChunkGroup& g = it->second;
    double sq = 0.0;
    bool finite = true;
    for (double x : self) {
        sq += x * x;
        if (!std::isfinite(x)) finite = false;
    }
    const double norm = std::sqrt(sq);
    const bool self_sure = finite && std::isfinite(norm) && norm > 1e-30;
    std::vector<float> unit(g.dims);
    for (size_t d = 0; d < g.dims; ++d)
        unit[d] = self_sure ? static_cast<float>(self[d] / norm) : 0.0f;
    const double cut = threshold - margin(g.dims);
    auto st = conn.prepare(kEmbeddingOf);
    if (!st) return Err(DbError(st.error()));
    for (size_t r = 0; r < g.ids.size(); ++r) {
        if (!g.live[r] || g.ids[r] == node_id) continue;
        if (self_sure && !g.exact[r] &&
            static_cast<double>(estimate(unit.data(), g.unit.data() + r * g.dims, g.dims)) < cut) {
            continue;
        }
        TARNVIK_TRY(st->reset());
        TARNVIK_TRY(st->bind_all(g.ids[r]));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) continue;
        auto blob = rows::blob(*st, 0);
        if (!blob) return Err(std::move(blob).error());
        const std::vector<double> other = split_embedding_blob(*blob);
        if (other.size() != self.size()) continue;
        const bool other_first = g.rowids[r] < self_rowid;
        const double w = other_first ? exact_cosine(other, self) : exact_cosine(self, other);
        if (!(w >= threshold)) continue;
        if (other_first) {
            found.push_back({g.ids[r], std::string(node_id), w});
        } else {
            found.push_back({std::string(node_id), g.ids[r], w});
        }
    }
    return true;
}

}  // namespace

DbResult<int64_t> rebuild_memory_edges(sqlite::Connection& conn, double threshold,
                                       const RebuildBatchDone& batch_done) {
    std::lock_guard lock(rebuild_lock_for(conn.main_filename()));
    {
        auto scope = WriteScope::begin(conn);
        if (!scope) return Err(std::move(scope).error());
        TARNVIK_TRY(conn.execute(kStartRebuild, threshold, unix_now()));
        TARNVIK_TRY(scope->commit());
    }
    return run_rebuild(conn, threshold, 0, batch_done);
}

DbStatus mark_memory_edges_stale(sqlite::Connection& conn, double threshold) {
    TARNVIK_TRY(conn.execute(kStartRebuild, threshold, unix_now()));
    return {};
}

DbResult<int64_t> resume_memory_edges(sqlite::Connection& conn) {
    std::lock_guard lock(rebuild_lock_for(conn.main_filename()));
    double threshold = kEdgeThreshold;
    int64_t next_rowid = 0;
    {
        auto st = conn.prepare(kReadRebuild);
        if (!st) return Err(DbError(st.error()));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (!*row) return int64_t{0};
        auto t = rows::real(*st, 0);
        if (!t) return Err(std::move(t).error());
        auto n = rows::integer(*st, 1);
        if (!n) return Err(std::move(n).error());
        threshold = *t;
        next_rowid = *n;
    }
    return run_rebuild(conn, threshold, next_rowid);
}

DbResult<int64_t> update_memory_edges(sqlite::Connection& conn, std::string_view node_id,
                                      double threshold) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    // Writing first takes the write lock, so the vectors read below are the current ones.
    TARNVIK_TRY(conn.execute(kDeleteChunkEdgesTo, node_id));
    int64_t self_rowid = 0;
    bool chunk = false, live = false;
    std::optional<std::vector<double>> self;
    std::string family;
    {
        auto st = conn.prepare(kNodeWithVector);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(node_id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) {
            self_rowid = st->column_int64(0);
            chunk = st->column_text(1) == "memory_chunk";
            live = st->column_int64(2) == 0;
            if (st->column_type(3) != sqlite::ColumnType::Null) {
                auto blob = rows::blob(*st, 3);
                if (!blob) return Err(std::move(blob).error());
                auto f = rows::text(*st, 4);
                if (!f) return Err(std::move(f).error());
                self = split_embedding_blob(*blob);
                family = std::move(*f);
            }
        }
    }
    if (chunk) TARNVIK_TRY(conn.execute(kDeleteEdgesFrom, node_id));
    int64_t written = 0;
    if (chunk && live && self) {
        std::vector<Found> found;
        // The in-process copies when this call holds the only transaction (a caller's could
        // still roll back what they would have read), else the plain scan.
        bool done = false;
        if (!scope->nested()) {
            auto cached = cached_edges(conn, node_id, self_rowid, *self, family, threshold, found);
            if (!cached) return Err(std::move(cached).error());
            done = *cached;
        }
        auto st = conn.prepare(kLiveChunksOfFamily);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(family));
        if (!done) {
            auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& row) -> DbStatus {
                auto id = rows::text(row, 1);
                if (!id) return Err(std::move(id).error());
                if (*id == node_id) return {};
                auto blob = rows::blob(row, 2);
                if (!blob) return Err(std::move(blob).error());
                if (blob->size() / 8 != self->size()) return {};
                const std::vector<double> other = split_embedding_blob(*blob);
                // The full rebuild pairs them in rowid order: the lower one is the source.
                const bool other_first = row.column_int64(0) < self_rowid;
                const double w =
                    other_first ? exact_cosine(other, *self) : exact_cosine(*self, other);
                if (!(w >= threshold)) return {};
                if (other_first) {
                    found.push_back({std::move(*id), std::string(node_id), w});
                } else {
                    found.push_back({std::string(node_id), std::move(*id), w});
                }
                return {};
            });
            if (!read) return Err(std::move(read).error());
        }
        st = conn.prepare(kUpsertEdge);
        if (!st) return Err(DbError(st.error()));
        for (const auto& f : found) {
            TARNVIK_TRY(st->reset());
            TARNVIK_TRY(st->bind_all(f.source, f.target, f.weight));
            TARNVIK_TRY(st->run());
            ++written;
        }
    }
    TARNVIK_TRY(scope->commit());
    return written;
}

namespace {
constexpr const char* kEdgesByWeight =
    "SELECT source_id, target_id, weight FROM zuveza_edges ORDER BY weight DESC";
}  // namespace

DbResult<std::vector<StoredEdge>> list_edges_by_weight(DbConn& conn) {
    auto st = raw_connection(conn).prepare(kEdgesByWeight);
    if (!st) return Err(DbError(st.error()));
    return sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<StoredEdge> {
        auto a = rows::text(r, 0);
        if (!a) return Err(std::move(a).error());
        auto b = rows::text(r, 1);
        if (!b) return Err(std::move(b).error());
        auto w = rows::real(r, 2);
        if (!w) return Err(std::move(w).error());
        return StoredEdge{std::move(*a), std::move(*b), *w};
    });
}

// The same calls on a pooled connection.
DbResult<int64_t> rebuild_memory_edges(DbConn& conn, double threshold) {
    return rebuild_memory_edges(raw_connection(conn), threshold);
}

DbResult<int64_t> update_memory_edges(DbConn& conn, std::string_view node_id, double threshold) {
    return update_memory_edges(raw_connection(conn), node_id, threshold);
}

}  // namespace tarnvik::db::zuvezas
