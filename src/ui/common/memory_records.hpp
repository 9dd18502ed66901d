#pragma once
// The memory's records that travel inside the messages: the store's own kind and
// consolidation counts, the map's nodes and edges as a load yields them, and the counts of a
// workspace index run.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/kinds.hpp"
#include "ui/common/record_macros.hpp"

namespace tarnvik::ui::common {

// The memory store's own kind (one enum for the whole program).
using MemoryKind = db::zuvezas::MemoryKind;
std::string_view memory_kind_variant_name(MemoryKind k);

using db::zuvezas::ConsolidateStats;

using Position3 = std::array<float, 3>;
TARNVIK_RECORD(ZuvezaNodeView, (std::string, id), (std::string, session_id), (std::string, content),
               (Position3, position), (float, importance), (MemoryKind, kind), (double, confidence))

TARNVIK_RECORD(ZuvezaEdgeView, (size_t, source_idx), (size_t, target_idx), (double, weight))

// The graph that a map load yields: nodes, edges, the three memory counts (live memories
// that are not facts, live facts, retired) and the saved-token total.
TARNVIK_TUPLE(ZuvezaGraph, (std::vector<ZuvezaNodeView>, nodes),
              (std::vector<ZuvezaEdgeView>, edges), (int64_t, live_memories), (int64_t, live_facts),
              (int64_t, retired_memories), (int64_t, saved_tokens))

// What a workspace index run reports: updated documents, chunks written, chunks retired.
TARNVIK_TUPLE(IndexCounts, (size_t, updated), (size_t, chunks), (size_t, retired))

}  // namespace tarnvik::ui::common
