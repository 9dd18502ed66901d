/*
 * Moves the vectors of live memories from the hash family to the loaded model's family. All
 * candidates are read into memory first, then embedded and written in batches, each under its own
 * write scope. A batch that changes rows marks the edges stale before it commits, and the edge
 * rebuild runs once after the last batch. The start-up job wraps this with a pooled connection and
 * resumes the rebuild a second time, even when nothing was upgraded.
 */
#include "db/zuvezas/upgrade.hpp"

#include <string>
#include <vector>

#include "ai/m2v/slot.hpp"
#include "db/raw_connection.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db::zuvezas {
namespace {

constexpr const char* kLiveHashRows =
    "SELECT e.node_id, m.content FROM zuveza_embeddings AS e JOIN zuveza_memories AS m ON "
    "m.node_id = e.node_id WHERE m.valid_to = 0 AND e.family = 'hash'";
// Only a row still holding its hash vector: one rewritten meanwhile stays as it is.
constexpr const char* kUpgradeRow =
    "UPDATE zuveza_embeddings SET vector = ?2, family = 'm2v' WHERE node_id = ?1 AND family = "
    "'hash'";

struct Pending {
    std::string node_id;
    std::string content;
};

}  // namespace

UpgradeOutcome upgrade_hash_embeddings(sqlite::Connection& conn) {
    UpgradeOutcome out;
    auto model = ai::m2v::m2v_model();
    if (!model) return out;
    // Filled completely before the first write, so no read cursor is open while batches commit;
    // the text of every candidate stays in memory until the end.
    std::vector<Pending> pending;
    {
        auto st = conn.prepare(kLiveHashRows);
        if (!st) {
            out.error = DbError(st.error());
            return out;
        }
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<Pending> {
            auto id = rows::text(r, 0);
            if (!id) return Err(std::move(id).error());
            auto content = rows::text(r, 1);
            if (!content) return Err(std::move(content).error());
            return Pending{std::move(*id), std::move(*content)};
        });
        if (!read) {
            out.error = std::move(read).error();
            return out;
        }
        pending = std::move(*read);
    }
    // Handles the half-open range [from, to). An early return skips the commit and carries no
    // count, so the caller adds up committed batches only.
    auto run_batch = [&](size_t from, size_t to) -> DbResult<int64_t> {
        auto scope = WriteScope::begin(conn);
        if (!scope) return Err(std::move(scope).error());
        auto st = conn.prepare(kUpgradeRow);
        if (!st) return Err(DbError(st.error()));
        int64_t changed = 0;
        for (size_t i = from; i < to; ++i) {
            auto v = ai::m2v::m2v_embed(*model, pending[i].content);
            // A skipped row keeps its family, so the next run selects it again.
            if (!v) continue;
            const std::string blob = vector_to_blob(*v);
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            TARNVIK_TRY(st->reset());
            TARNVIK_TRY(st->bind_all(pending[i].node_id, sqlite::Blob{blob}));
            auto n = st->run();
            if (!n) return Err(DbError(n.error()));
            changed += *n;
        }
        // Inside the scope, so the stale mark and the new vectors commit together.
        if (changed > 0) TARNVIK_TRY(mark_memory_edges_stale(conn, kEdgeThreshold));
        TARNVIK_TRY(scope->commit());
        return changed;
    };
    // 600 candidates give the ranges 0–256, 256–512 and 512–600.
    for (size_t from = 0; from < pending.size(); from += kUpgradeBatch) {
        auto n = run_batch(from, std::min(pending.size(), from + kUpgradeBatch));
        if (!n) {
            out.error = std::move(n).error();
            break;
        }
        out.upgraded += *n;
    }
    // Also reached after a failed batch, since earlier batches may have committed new vectors.
    if (out.upgraded > 0) (void)resume_memory_edges(conn);
    return out;
}

int64_t m2v_reindex_blocking(const DbPool& pool) {
    auto conn = pool_checkout(pool);
    if (!conn) return 0;
    const UpgradeOutcome r = upgrade_hash_embeddings(raw_connection(*conn));
    if (r.error) {
        log::warn(log::targets::kDb, "reindex hash→m2v falhou: " + r.error->display(),
                  {log::num("promoted", r.upgraded)});
    }
    // A rebuild that a killed run left behind (after the upgrade or any other rebuild).
    (void)resume_memory_edges(raw_connection(*conn));
    return r.upgraded;
}

}  // namespace tarnvik::db::zuvezas
