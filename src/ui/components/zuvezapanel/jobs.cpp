/*
 * Does the memory panel's database work: searching, loading the map with its counts, consolidating
 * memories and indexing the workspace. The search writes its outcome straight into the panel state
 * on the caller's thread, while the other jobs return a result or an error text. The task
 * functions run those jobs on the blocking pool, inside a guard that turns exceptions into failure
 * texts, and wrap the outcome in a panel message. A map load reads the counts first and goes on to
 * memories and edges only when the graph is enabled; node views must exist before edges can be
 * matched to them.
 */
#include "ui/components/zuvezapanel/jobs.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "base/text/text.hpp"
#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/documents.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/recall.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::components::zuvezapanel {
namespace {

namespace zm = state::zuveza_msg;
namespace zv = db::zuvezas;

// Live rows are those with valid_to = 0. The LEFT JOIN keeps memories without a metadata row,
// which then read as kind 'episode' with confidence 0.5. The column order matters, because
// rows::memory is handed nothing but the statement.
constexpr const char* kMapMemories =
    "SELECT m.id, m.session_id, m.chunk_index, m.content,\n"
    "                COALESCE(meta.memory_kind, 'episode'), COALESCE(meta.confidence, 0.5),\n"
    "                m.valid_from, m.valid_to, m.created_at, m.updated_at\n"
    "         FROM zuveza_memories AS m\n"
    "         LEFT JOIN zuveza_memory_metadata AS meta ON meta.memory_id = m.id\n"
    "         WHERE m.valid_to = 0\n"
    "         ORDER BY m.session_id, m.chunk_index";
// Edges are not joined to live memories here, so the query itself does not ensure that both ends
// are among the rows of kMapMemories.
constexpr const char* kMapEdges =
    "SELECT source_id, target_id, weight FROM zuveza_edges ORDER BY weight DESC";
// SUM over no rows is NULL, which COALESCE turns into 0, so a store without savings events still
// yields a number.
constexpr const char* kSavingsTotal =
    "SELECT COALESCE(SUM(tokens_used), 0) FROM telemetry_events\n"
    "             WHERE event_type = 'savings'";

// Runs a job and turns an exception into the task's failure text.
template <class T, class F>
Result<T, std::string> guarded(const char* what, F&& f) {
    try {
        // An Err that the job returns itself passes through unchanged; only a thrown exception
        // gets the prefix, as in "memory graph task failed: ...".
        return f();
    } catch (const std::exception& e) {
        return Err(std::string(what) + " task failed: " + e.what());
    } catch (...) {
        return Err(std::string(what) + " task failed: unknown error");
    }
}

}  // namespace

// Each early return sets the error and leaves the rows of the previous search in place; the error
// is cleared only once new rows have been collected.
void run_memory_search(ZuvezaPanelState& s) {
    if (!s.pool) {
        s.error = std::string(
            state::tr({"Banco de dados indisponível.", "Database unavailable.", "数据库不可用。"}));
        return;
    }
    // The hash vector of the query meets the 'hash' rows; recall embeds the query with the
    // model itself for 'm2v' rows, so an upgraded store is still searched by vector.
    const std::vector<double> vector = zv::hash_embed(s.search_query, zv::kHashDims);
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) {
        s.error = std::string(state::tr({"Falha ao acessar o banco de dados",
                                         "Failed to access the database",
                                         "Failed to access the database"})) +
                  ": " + conn.error().display();
        return;
    }
    // A placeholder, since the result must hold something from the start; each path below
    // overwrites it.
    db::DbResult<std::vector<zv::ZuvezaMemory>> found = Err(db::DbError::no_rows());
    // A query of nothing but white space lists recent memories instead of searching. Trimming
    // serves this test only: the recall gets the query as typed.
    if (text::trim_white_space(s.search_query).empty()) {
        found = zv::list_recent_memories(conn->sqlite(), kSearchLimit);
    } else {
        auto candidates = zv::gather_recall_candidates(conn->sqlite(), s.search_query, vector,
                                                       std::nullopt, kSearchLimit, false);
        if (candidates) {
            std::vector<zv::ZuvezaMemory> memories;
            memories.reserve(candidates->size());
            // Keeps the order in which the candidates came and drops everything about them except
            // the memory.
            for (auto& c : *candidates) memories.push_back(std::move(c.memory));
            found = std::move(memories);
        } else {
            found = Err(std::move(candidates).error());
        }
    }
    if (!found) {
        s.error = std::string(state::tr({"Falha na busca", "Search failed", "Search failed"})) +
                  ": " + found.error().display();
        return;
    }
    s.rows = collect_rows_with_pool(*found, *conn);
    // An empty list after a blank query means there was nothing to list, not that a search failed
    // to match, so the flag stays false.
    s.search_found_nothing = s.rows.empty() && !text::trim_white_space(s.search_query).empty();
    s.error.reset();
}

std::vector<MemoryPanelRow> collect_rows_with_pool(const std::vector<zv::ZuvezaMemory>& memories,
                                                   db::DbConn& conn) {
    std::vector<MemoryPanelRow> out;
    out.reserve(memories.size());
    for (const auto& m : memories) {
        // These defaults stand when the metadata lookup fails or finds nothing. The memory is
        // still listed, but as a legacy row with no sources and in quarantine, so a failed lookup
        // never raises its tier.
        MemoryPanelRow row{m, "legacy", 0, TrustTier::Quarantined};
        auto p = zv::memory_metadata_and_sources(conn.sqlite(), m.id);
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
    // Each block below ends its statement's life before the next one is prepared. Any failed row
    // abandons the whole load rather than returning a partial list.
    auto& db = conn.sqlite();
    std::vector<zv::ZuvezaMemory> memories;
    {
        auto st = db.prepare(kMapMemories);
        if (!st) return Err(db::DbError(st.error()));
        for (;;) {
            auto row = st->step();
            // A step has three outcomes: an error, true for a row to read, and false at the end of
            // the rows.
            if (!row) return Err(db::DbError(row.error()));
            if (!*row) break;
            auto m = zv::rows::memory(*st);
            if (!m) return Err(std::move(m).error());
            memories.push_back(std::move(*m));
        }
    }
    std::vector<StoredEdge> edges;
    {
        auto st = db.prepare(kMapEdges);
        if (!st) return Err(db::DbError(st.error()));
        for (;;) {
            auto row = st->step();
            if (!row) return Err(db::DbError(row.error()));
            if (!*row) break;
            auto a = zv::rows::text(*st, 0);
            if (!a) return Err(std::move(a).error());
            auto b = zv::rows::text(*st, 1);
            if (!b) return Err(std::move(b).error());
            auto w = zv::rows::real(*st, 2);
            if (!w) return Err(std::move(w).error());
            edges.push_back(StoredEdge{std::move(*a), std::move(*b), *w});
        }
    }
    return std::make_pair(std::move(memories), std::move(edges));
}

db::DbResult<int64_t> query_savings_total(db::sqlite::Connection& conn) {
    auto st = conn.prepare(kSavingsTotal);
    if (!st) return Err(db::DbError(st.error()));
    auto row = st->step();
    if (!row) return Err(db::DbError(row.error()));
    // The aggregate has no GROUP BY and so gives one row even for an empty table; this guards the
    // column read below.
    if (!*row) return Err(db::DbError::no_rows());
    return st->column_int64(0);
}

Result<state::ZuvezaGraph, std::string> load_zuveza_graph(const db::DbPool& pool,
                                                          bool graph_enabled) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    auto counts = zv::count_memories(*conn);
    if (!counts) return Err(counts.error().display());
    auto saved = query_savings_total(conn->sqlite());
    if (!saved) return Err(saved.error().display());
    state::ZuvezaGraph g;
    // The counts come in a fixed order: live memories that are not facts, live facts, retired
    // memories.
    g.live_memories = (*counts)[0];
    g.live_facts = (*counts)[1];
    g.retired_memories = (*counts)[2];
    g.saved_tokens = *saved;
    // With the graph off, the counts are still delivered and the node and edge lists stay empty.
    if (!graph_enabled) return g;
    auto lists = list_memories_and_edges(*conn);
    if (!lists) return Err(lists.error().display());
    auto& [memories, edges] = *lists;
    std::unordered_map<std::string, int64_t> degrees;
    degrees.reserve(memories.size());
    // Starting at 1 keeps the scale handed to map_node_views above zero when there are no edges.
    int64_t max_degree = 1;
    for (const auto& e : edges) {
        // Both ends of an edge gain one degree. Edges A-B and A-C give A 2, B 1 and C 1, so the
        // maximum is 2; an edge from a node to itself would count twice.
        max_degree = std::max(max_degree, ++degrees[e.source_id]);
        max_degree = std::max(max_degree, ++degrees[e.target_id]);
    }
    g.nodes = map_node_views(memories, degrees, static_cast<float>(max_degree));
    // Maps a memory id to its position in g.nodes, so it has to be built after the nodes and
    // before any reordering of them. For a repeated id, emplace keeps the first position.
    std::unordered_map<std::string, size_t> index;
    index.reserve(g.nodes.size());
    for (size_t i = 0; i < g.nodes.size(); ++i) index.emplace(g.nodes[i].id, i);
    g.edges = map_edge_views(edges, index);
    return g;
}

Result<state::ConsolidateStats, std::string> consolidate_memory_job(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    auto stats = zv::consolidate_memories(conn->sqlite());
    if (!stats) return Err(stats.error().display());
    // The edges are rebuilt after consolidation so that they reflect the memories it leaves. If
    // the rebuild fails, its error is returned in place of the stats, although consolidation has
    // already run.
    auto edges = zv::rebuild_memory_edges(conn->sqlite(), zv::kEdgeThreshold);
    if (!edges) return Err(edges.error().display());
    return *stats;
}

Result<state::IndexCounts, std::string> index_workspace_job(const db::DbPool& pool) {
    auto r = zv::index_workspace_docs(pool);
    // This error is already a text, unlike the database errors above that need display().
    if (!r) return Err(std::move(r).error());
    return state::IndexCounts{r->documents, r->chunks, r->retired};
}

ZuvezaTask graph_load_task(uint64_t request, bool graph_enabled, std::optional<std::string> carried,
                           db::DbPool pool) {
    // The request number travels back in GraphLoaded, which lets the panel tell the answer to its
    // latest load from an older one. The carried text returns with the result as its note. The
    // task owns its pool handle and text, so it does not depend on the panel state while it runs.
    return ZuvezaTask::perform(
        "zuveza.load_graph", runtime::PoolKind::Blocking,
        [request, graph_enabled, carried = std::move(carried),
         pool = std::move(pool)]() -> ZuvezaPanelMessage {
            return zm::GraphLoaded{
                request,
                guarded<state::ZuvezaGraph>("memory graph",
                                            [&] { return load_zuveza_graph(pool, graph_enabled); }),
                carried};
        });
}

ZuvezaTask indexing_task(db::DbPool pool, IndexJob job) {
    // The job is passed in rather than called by name, and it runs inside the guard, so even a
    // throwing job ends in a WorkspaceIndexed message.
    return ZuvezaTask::perform(
        "zuveza.index_workspace", runtime::PoolKind::Blocking,
        [pool = std::move(pool), job = std::move(job)]() -> ZuvezaPanelMessage {
            return zm::WorkspaceIndexed{
                guarded<state::IndexCounts>("workspace indexing", [&] { return job(pool); })};
        });
}

ZuvezaTask compaction_task(db::DbPool pool, CompactionJob job) {
    // Follows the same pattern as indexing_task, ending in Consolidated with either the stats or a
    // failure text.
    return ZuvezaTask::perform(
        "zuveza.consolidate", runtime::PoolKind::Blocking,
        [pool = std::move(pool), job = std::move(job)]() -> ZuvezaPanelMessage {
            return zm::Consolidated{
                guarded<state::ConsolidateStats>("memory compaction", [&] { return job(pool); })};
        });
}

}  // namespace tarnvik::ui::components::zuvezapanel
