/*
 * Builds the tasks behind the memory panel: searching, writing a memory, loading the graph,
 * indexing the workspace and compacting. Each task runs on the blocking pool with values it owns
 * and ends in one message; a second callback turns an escaped exception into the same message
 * type, so the panel handles one completion per operation. Only the search starter touches panel
 * state, and it does so before the task is created. The synchronous functions do the database work
 * and hand back a value or an error, which the tasks put into their messages.
 */
#include "ui/screens/memory/jobs.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "base/text/text.hpp"
#include "db/telemetry_rows.hpp"
#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/documents.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/operator_memory.hpp"
#include "db/zuvezas/recall.hpp"
#include "db/zuvezas/vectors.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::memory {
namespace {

namespace zm = memory::zuveza_msg;
namespace zv = db::zuvezas;

// The failure text of a job that threw.
std::string failed_text(const char* what, const std::string& cause) {
    // For example, "memory search" with the cause "timeout" gives "memory search task failed:
    // timeout".
    return std::string(what) + " task failed: " + cause;
}

}  // namespace

ZuvezaTask start_memory_search(ZuvezaPanelState& s) {
    if (!s.pool) {
        s.error = std::string(common::tr(
            {"Banco de dados indisponível.", "Database unavailable.", "数据库不可用。"}));
        // This exit comes before the counter is raised, so a refused search does not use up a
        // request number.
        return ZuvezaTask::none();
    }
    // The failure labels in the language of the moment the search was asked for.
    std::string access_failed =
        std::string(common::tr({"Falha ao acessar o banco de dados",
                                "Failed to access the database", "Failed to access the database"}));
    std::string search_failed =
        std::string(common::tr({"Falha na busca", "Search failed", "Search failed"}));
    // Raised before the task is built and carried by both completions, so a reply can be matched
    // to the search that asked for it when several overlap.
    const uint64_t number = ++s.search_request;
    // The pool, the query and both labels are captured by value: the panel state can change while
    // the job waits or runs without affecting it.
    return ZuvezaTask::perform(
        "zuveza.search", runtime::PoolKind::Blocking,
        [pool = *s.pool, query = s.search_query, number, access_failed = std::move(access_failed),
         search_failed = std::move(search_failed)]() -> ZuvezaPanelMessage {
            auto rows = search_memories(pool, query, access_failed, search_failed);
            if (!rows) return zm::SearchDone{number, std::move(rows).error(), {}};
            return zm::SearchDone{number, std::nullopt, std::move(*rows)};
        },
        [number](const std::string& cause) -> ZuvezaPanelMessage {
            return zm::SearchDone{number, failed_text("memory search", cause), {}};
        });
}

Result<std::vector<MemoryPanelRow>, std::string> search_memories(const db::DbPool& pool,
                                                                 const std::string& query,
                                                                 std::string_view access_failed,
                                                                 std::string_view search_failed) {
    // The hash vector of the query meets the 'hash' rows; recall embeds the query with the
    // model itself for 'm2v' rows, so an upgraded store is still searched by vector.
    const std::vector<double> vector = zv::hash_embed(query, zv::kHashDims);
    // Checked out after the embedding, so no connection is held while the vector is computed.
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(std::string(access_failed) + ": " + conn.error().display());
    // A placeholder, since the result needs some value before the branches; each path below
    // overwrites it.
    db::DbResult<std::vector<zv::ZuvezaMemory>> found = Err(db::DbError::no_rows());
    // A query that is empty or only white space has nothing to match, so it lists recent memories
    // under the same limit.
    if (text::trim_white_space(query).empty()) {
        found = zv::list_recent_memories(*conn, kSearchLimit);
    } else {
        auto candidates =
            zv::gather_recall_candidates(*conn, query, vector, std::nullopt, kSearchLimit, false);
        if (candidates) {
            std::vector<zv::ZuvezaMemory> memories;
            memories.reserve(candidates->size());
            // Only the memory is kept from each candidate, in the order recall returned them; the
            // candidates are not used again, so moving out of them avoids a copy.
            for (auto& c : *candidates) memories.push_back(std::move(c.memory));
            found = std::move(memories);
        } else {
            found = Err(std::move(candidates).error());
        }
    }
    // A failed query gets the search label, while a failed checkout above gets the access label,
    // so the user can tell the two apart.
    if (!found) return Err(std::string(search_failed) + ": " + found.error().display());
    // The metadata lookups reuse the connection already held instead of checking out a second one.
    return collect_rows_with_pool(*found, *conn);
}

// Makes one metadata lookup per memory on the caller's connection, so the cost grows with the
// list. The output has one row per input, in the same order.
std::vector<MemoryPanelRow> collect_rows_with_pool(const std::vector<zv::ZuvezaMemory>& memories,
                                                   db::DbConn& conn) {
    std::vector<MemoryPanelRow> out;
    out.reserve(memories.size());
    for (const auto& m : memories) {
        // These defaults stay when the lookup fails or finds no record: the memory is still shown,
        // with the lowest claim about its origin, and the search as a whole does not fail.
        MemoryPanelRow row{m, "legacy", 0, TrustTier::Quarantined};
        auto p = zv::memory_metadata_and_sources(conn, m.id);
        // Two checks: the first that the query succeeded, the second that it found a record.
        if (p && *p) {
            row.source_role = (*p)->source_role;
            row.source_count = (*p)->sources.size();
            row.tier = (*p)->trust_tier;
        }
        out.push_back(std::move(row));
    }
    return out;
}

db::DbResult<std::pair<std::vector<zv::ZuvezaMemory>, std::vector<StoredEdge>>>
list_memories_and_edges(db::DbConn& conn) {
    auto memories = zv::list_live_memories_by_session(conn);
    if (!memories) return Err(std::move(memories).error());
    auto edges = zv::list_edges_by_weight(conn);
    if (!edges) return Err(std::move(edges).error());
    return std::make_pair(std::move(*memories), std::move(*edges));
}

db::DbResult<int64_t> query_savings_total(db::DbConn& conn) {
    return db::savings_tokens_total(conn);
}

// Counts and savings are loaded in every case; nodes and edges only when the graph is enabled. The
// first failing step ends the load with its error text, so a partly filled graph is never
// returned.
Result<common::ZuvezaGraph, std::string> load_zuveza_graph(const db::DbPool& pool,
                                                           bool graph_enabled) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    auto counts = zv::count_memories(*conn);
    if (!counts) return Err(counts.error().display());
    auto saved = query_savings_total(*conn);
    if (!saved) return Err(saved.error().display());
    common::ZuvezaGraph g;
    g.live_memories = (*counts)[0];
    g.live_facts = (*counts)[1];
    g.retired_memories = (*counts)[2];
    g.saved_tokens = *saved;
    if (!graph_enabled) return g;
    auto lists = list_memories_and_edges(*conn);
    if (!lists) return Err(lists.error().display());
    // These names refer into the pair held by lists, which must stay alive until the views are
    // built.
    auto& [memories, edges] = *lists;
    std::unordered_map<std::string, int64_t> degrees;
    degrees.reserve(memories.size());
    // Starting at 1 keeps the maximum above zero when there are no edges.
    int64_t max_degree = 1;
    for (const auto& e : edges) {
        // An edge counts for both of its ends, and a missing key starts at 0. Edges A-B and A-C
        // give A 2, B 1 and C 1, so the maximum ends at 2.
        max_degree = std::max(max_degree, ++degrees[e.source_id]);
        max_degree = std::max(max_degree, ++degrees[e.target_id]);
    }
    g.nodes = map_node_views(memories, degrees, static_cast<float>(max_degree));
    std::unordered_map<std::string, size_t> index;
    index.reserve(g.nodes.size());
    // Maps an id to its position in g.nodes, so it must be built after the nodes are final;
    // reordering them later would make the positions wrong. If an id occurred twice, emplace would
    // keep the first position.
    for (size_t i = 0; i < g.nodes.size(); ++i) index.emplace(g.nodes[i].id, i);
    g.edges = map_edge_views(edges, index);
    return g;
}

// Edges are rebuilt after consolidation, so they are computed from the memories it leaves. An
// error in either step fails the job, and the statistics are returned only when both succeed.
Result<common::ConsolidateStats, std::string> consolidate_memory_job(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    auto stats = zv::consolidate_memories(*conn);
    if (!stats) return Err(stats.error().display());
    auto edges = zv::rebuild_memory_edges(*conn, zv::kEdgeThreshold);
    if (!edges) return Err(edges.error().display());
    return *stats;
}

Result<common::IndexCounts, std::string> index_workspace_job(const db::DbPool& pool) {
    // The indexer takes the pool itself, and its error is already text, so it is passed on without
    // display().
    auto r = zv::index_workspace_docs(pool);
    if (!r) return Err(std::move(r).error());
    return common::IndexCounts{r->documents, r->chunks, r->retired};
}

namespace {

// The completion of one memory write, by its kind.
ZuvezaPanelMessage memory_written(MemoryWrite::Kind kind, std::optional<std::string> error,
                                  bool active) {
    switch (kind) {
        case MemoryWrite::Kind::Create:
            return zm::MemoryCreated{std::move(error)};
        case MemoryWrite::Kind::Correct:
            return zm::MemoryFixed{std::move(error), active};
        case MemoryWrite::Kind::Remove:
            // Leaves the switch for the shared return below, which also gives the function a
            // result on every path.
            break;
    }
    return zm::MemoryRemoved{std::move(error), active};
}

}  // namespace

ZuvezaTask memory_write_task(db::DbPool pool, MemoryWrite write) {
    // Read before write is moved into the job, because the failure callback needs the kind after
    // that.
    const MemoryWrite::Kind kind = write.kind;
    return ZuvezaTask::perform(
        "zuveza.write_memory", runtime::PoolKind::Blocking,
        [pool = std::move(pool), write = std::move(write)]() -> ZuvezaPanelMessage {
            // Ok(false): the memory was no longer active.
            auto done = [&]() -> Result<bool, std::string> {
                auto conn = db::pool_checkout(pool);
                if (!conn) return Err(conn.error().display());
                auto& db = *conn;
                bool active = true;
                std::string written;  // the new memory, or the correction's successor
                switch (write.kind) {
                    case MemoryWrite::Kind::Create: {
                        auto id = zv::add_operator_memory(db, write.content, write.memory_kind);
                        if (!id) return Err(id.error().display());
                        written = *id;
                        break;
                    }
                    case MemoryWrite::Kind::Correct: {
                        // The successor's id comes back through written, which the edge update
                        // below relies on.
                        auto r = zv::supersede_memory(db, write.id, write.content, write.confidence,
                                                      write.memory_kind, &written);
                        if (!r) return Err(r.error().display());
                        active = *r;
                        break;
                    }
                    case MemoryWrite::Kind::Remove: {
                        auto r = zv::forget_memory(db, write.id);
                        if (!r) return Err(r.error().display());
                        // Returns directly: a removal writes no new memory, so there is nothing to
                        // link.
                        return *r;
                    }
                }
                // The edges of the memory just written, against the others (the rest of the
                // graph is unchanged by one write); their failure leaves the write.
                if (active && !written.empty())
                    (void)zv::update_memory_edges(db, written, zv::kEdgeThreshold);
                return active;
            }();
            if (!done) return memory_written(write.kind, std::move(done).error(), false);
            // An inactive memory is not an error here: the message carries no error text and
            // active set to false.
            return memory_written(write.kind, std::nullopt, *done);
        },
        [kind](const std::string& cause) -> ZuvezaPanelMessage {
            return memory_written(kind, failed_text("memory write", cause), false);
        });
}

ZuvezaTask graph_load_task(uint64_t request, bool graph_enabled, std::optional<std::string> carried,
                           db::DbPool pool) {
    return ZuvezaTask::perform(
        "zuveza.load_graph", runtime::PoolKind::Blocking,
        [request, graph_enabled, carried = std::move(carried),
         pool = std::move(pool)]() -> ZuvezaPanelMessage {
            // The request number is returned with the result, so the receiver can tell which load
            // it belongs to.
            return zm::GraphLoaded{request, load_zuveza_graph(pool, graph_enabled), carried};
        },
        [request, carried](const std::string& cause) -> ZuvezaPanelMessage {
            return zm::GraphLoaded{request, Err(failed_text("memory graph", cause)), carried};
        });
}

ZuvezaTask indexing_task(db::DbPool pool, IndexJob job) {
    return ZuvezaTask::perform(
        "zuveza.index_workspace", runtime::PoolKind::Blocking,
        [pool = std::move(pool), job = std::move(job)]() -> ZuvezaPanelMessage {
            // The job is supplied by the caller and run with the task's own pool. An error it
            // returns arrives inside this message, just as a thrown one does through the callback
            // below.
            return zm::WorkspaceIndexed{job(pool)};
        },
        [](const std::string& cause) -> ZuvezaPanelMessage {
            return zm::WorkspaceIndexed{Err(failed_text("workspace indexing", cause))};
        });
}

ZuvezaTask compaction_task(db::DbPool pool, CompactionJob job) {
    return ZuvezaTask::perform(
        "zuveza.consolidate", runtime::PoolKind::Blocking,
        [pool = std::move(pool), job = std::move(job)]() -> ZuvezaPanelMessage {
            // As with indexing, success, a returned error and an exception all arrive as the same
            // message type.
            return zm::Consolidated{job(pool)};
        },
        [](const std::string& cause) -> ZuvezaPanelMessage {
            return zm::Consolidated{Err(failed_text("memory compaction", cause))};
        });
}

}  // namespace tarnvik::ui::memory
