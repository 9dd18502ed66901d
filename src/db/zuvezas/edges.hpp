#pragma once
// The similarity edges between live memory chunks that the memory map draws.
#include <cstdint>

#include "db/error.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr double kEdgeThreshold = 0.8;

// Replaces the edges that leave chunk nodes by one edge per pair of live chunks of one
// family and length whose cosine is at least `threshold`, in one transaction (a savepoint
// inside the caller's). Returns the number of edges written.
DbResult<int64_t> rebuild_memory_edges(sqlite::Connection& conn, double threshold);

}  // namespace tarnvik::db::zuvezas
