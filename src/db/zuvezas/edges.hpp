#pragma once
// The similarity edges between live memory chunks that the memory map draws: an edge per
// pair of live chunk nodes of one family and length whose cosine is at least the
// threshold, from the node with the lower rowid to the higher one.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr double kEdgeThreshold = 0.8;

// One stored edge as the memory map reads it.
struct StoredEdge {
    std::string source_id;
    std::string target_id;
    double weight = 0.0;
};
// Every stored edge, heaviest first.
DbResult<std::vector<StoredEdge>> list_edges_by_weight(DbConn& conn);

// Replaces the edges that leave chunk nodes by the edges of every pair of live chunks. The
// work runs in short transactions, a batch of nodes each, with its progress recorded in
// `zuveza_edge_rebuilds`, so other connections write in between and a rebuild cut short is
// finished by `resume_memory_edges`; the WAL is checkpointed at the end. Inside a caller's
// transaction it all happens there (savepoints). Edges of chunks written by other
// connections after the rebuild read the vectors are theirs (`update_memory_edges`) and
// stay. Returns the number of edges written. `batch_done`, when given, runs after each
// batch's commit with the rowid the rebuild goes on from (outside a caller's transaction,
// none is open then).
using RebuildBatchDone = std::function<void(int64_t next_rowid)>;
DbResult<int64_t> rebuild_memory_edges(sqlite::Connection& conn, double threshold,
                                       const RebuildBatchDone& batch_done = {});

// Records, in the caller's transaction, that every edge is to be rebuilt from the first
// node (done by the next `resume_memory_edges`): written with the vectors that make the
// edges stale, so a run that stops before the rebuild still leaves it to the next start.
DbStatus mark_memory_edges_stale(sqlite::Connection& conn, double threshold);

// Finishes a rebuild that a previous run left unfinished, from the node where it stopped;
// 0 when none is pending.
DbResult<int64_t> resume_memory_edges(sqlite::Connection& conn);

// The edges of one node against every other live chunk, exactly as a full rebuild would
// leave them for that node (none when it is not a live chunk with a vector), in one short
// transaction. For a memory just written or corrected. Returns the edges written.
DbResult<int64_t> update_memory_edges(sqlite::Connection& conn, std::string_view node_id,
                                      double threshold);

// The same on a checked-out pool connection.
DbResult<int64_t> rebuild_memory_edges(DbConn& conn, double threshold);
DbResult<int64_t> update_memory_edges(DbConn& conn, std::string_view node_id, double threshold);

}  // namespace tarnvik::db::zuvezas
