#pragma once
// The decoded live vectors of one database file, for the vector half of recall: read once
// through a private read-only connection, then kept up to date from the change log that the
// schema's triggers fill on every write to the embedding, memory and metadata rows (from
// any connection): when `PRAGMA data_version` says another connection committed, only the
// rows named since the last look are read again, and a commit that touched none of them
// costs one small query; a changed row is patched in its slot, a new one fills a dead slot or
// is appended. Rows are grouped by family and length and kept as stored, in lane groups of
// eight rows side by side, each row's norm computed once when it enters. A scan computes the
// query's norm once and eight dot products per SIMD step, split over the blocking pool's
// threads; every lane adds its terms in index order, so the values equal the plain per-row
// loop's bit for bit.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite/sqlite.hpp"
#include "db/zuvezas/kinds.hpp"

namespace tarnvik::db::zuvezas {

// One scored row of the vector list: its node and the cosine with the query.
struct VectorHit {
    std::string node_id;
    double cosine = 0.0;
};

// Which query vector goes with which stored family.
struct QueryVectors {
    std::span<const double> hash;
    std::optional<std::span<const double>> m2v;
    std::optional<std::span<const double>> bge;
};

// The vector list of recall: every live row (trust-limited when asked) compared with the
// query vector of its family and length, non-finite results skipped, highest first
// (ties in the memories' row order), at most `keep` entries.
DbResult<std::vector<VectorHit>> cached_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep);

// The same list the direct way: every row read through SQLite and compared one by one
// with the portable cosine (the reference the benchmark and tests compare with).
DbResult<std::vector<VectorHit>> direct_vector_list(sqlite::Connection& conn, const QueryVectors& q,
                                                    bool trust_limited, size_t keep);

}  // namespace tarnvik::db::zuvezas
