#pragma once
// The start-up upgrade of hash vectors to Model2Vec vectors, once a model is loaded.
#include <cstdint>
#include <optional>

#include "db/error.hpp"
#include "db/pool.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr size_t kUpgradeBatch = 256;

// Re-embeds every live memory whose vector is still 'hash' (rows the model cannot embed
// stay 'hash'), committing in batches; a row whose vector was rewritten meanwhile keeps the
// new one. Each batch that changes a row also records that the edges are stale, and the
// edges are then rebuilt (resumable, see edges.hpp; its failure is ignored). The count is
// of committed rows; on a failure after some batches, `upgraded` holds that count.
struct UpgradeOutcome {
    int64_t upgraded = 0;
    std::optional<DbError> error;
};
UpgradeOutcome upgrade_hash_embeddings(sqlite::Connection& conn);

// The start-up job: a pooled connection, the upgrade, a warning "reindex hash→m2v falhou:
// {}" on failure, then the rest of an edge rebuild an earlier run left unfinished. Returns
// the rows committed (0 without a model or a connection).
int64_t m2v_reindex_blocking(const DbPool& pool);

}  // namespace tarnvik::db::zuvezas
