#pragma once
// The data work behind the memory screen: the search, the memory writes, the map load, the
// compaction job and the background tasks that run them on the blocking pool and bring one
// message back each.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/store.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/zuveza_panel.hpp"

namespace tarnvik::ui::memory {

inline constexpr size_t kSearchLimit = 20;

// The search job for `search_query` (its rows or failure line come back as `SearchDone`
// with the new `search_request`); without a pool `error` is set and there is no job.
ZuvezaTask start_memory_search(ZuvezaPanelState& s);
// The recent memories for a blank query, else the hybrid recall candidates with the trust
// filter off, as rows; the failure line behind one of the two labels.
Result<std::vector<MemoryPanelRow>, std::string> search_memories(const db::DbPool& pool,
                                                                 const std::string& query,
                                                                 std::string_view access_failed,
                                                                 std::string_view search_failed);

// One memory write of the screen and the edges after it.
struct MemoryWrite {
    enum class Kind { Create, Correct, Remove };
    Kind kind = Kind::Create;
    std::string id;  // correct, remove
    std::string content;
    double confidence = 0.5;
    common::MemoryKind memory_kind = common::MemoryKind::Fact;
};
// Runs the write on the blocking pool; completes with MemoryCreated, MemoryFixed or
// MemoryRemoved.
ZuvezaTask memory_write_task(db::DbPool pool, MemoryWrite write);

// The row of each memory, in order; a missing or unreadable provenance gives "legacy".
std::vector<MemoryPanelRow> collect_rows_with_pool(
    const std::vector<db::zuvezas::ZuvezaMemory>& memories, db::DbConn& conn);

db::DbResult<std::pair<std::vector<db::zuvezas::ZuvezaMemory>, std::vector<StoredEdge>>>
list_memories_and_edges(db::DbConn& conn);

// The saved-tokens total of the telemetry.
db::DbResult<int64_t> query_savings_total(db::DbConn& conn);

Result<common::ZuvezaGraph, std::string> load_zuveza_graph(const db::DbPool& pool,
                                                           bool graph_enabled);
Result<common::ConsolidateStats, std::string> consolidate_memory_job(const db::DbPool& pool);
Result<common::IndexCounts, std::string> index_workspace_job(const db::DbPool& pool);

// The background tasks. A job that dies (throws) gives its message with the error
// "{what} task failed: {reason}".
ZuvezaTask graph_load_task(uint64_t request, bool graph_enabled, std::optional<std::string> carried,
                           db::DbPool pool);
using IndexJob = std::function<Result<common::IndexCounts, std::string>(const db::DbPool&)>;
using CompactionJob =
    std::function<Result<common::ConsolidateStats, std::string>(const db::DbPool&)>;
ZuvezaTask indexing_task(db::DbPool pool, IndexJob job = index_workspace_job);
ZuvezaTask compaction_task(db::DbPool pool, CompactionJob job = consolidate_memory_job);

}  // namespace tarnvik::ui::memory
