#pragma once
// The memory screen's messages: the variants of `ZuvezaPanelMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/zuvezas/store.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/screen.hpp"
#include "ui/common/text_result.hpp"

namespace tarnvik::ui::memory {

// One row of the memory screen's results: the memory with its provenance's role, source
// count and tier ("legacy", 0 and quarantined without provenance). A search job carries
// them back; they never print (memories stay out of logs).
struct MemorySearchRow {
    db::zuvezas::ZuvezaMemory memory;
    std::string source_role;
    size_t source_count = 0;
    db::zuvezas::TrustTier tier = db::zuvezas::TrustTier::Quarantined;
};
using MemorySearchRows = std::vector<MemorySearchRow>;

}  // namespace tarnvik::ui::memory

// The memory writes and the search run as jobs: `SearchDone` carries the search's number
// and rows or its failure line; `MemoryCreated`, `MemoryFixed` and `MemoryRemoved` carry
// the failure line, or whether the memory was still active; `GraphSwitchStored` the map
// switch's save (its number, the value, SQLite's result code and the failure).
#define TARNVIK_ZUVEZA_MESSAGES(X, Y, c)                                               \
    X(c, TabSelected, (std::string, tab))                                              \
    Y(c, SearchQueryChanged, (std::string, text))                                      \
    Y(c, RunSearch)                                                                    \
    Y(c, ReviewRecent)                                                                 \
    Y(c, OpenHistory, (std::string, session_id))                                       \
    Y(c, LoadGraph)                                                                    \
    Y(c, IndexWorkspace)                                                               \
    Y(c, WorkspaceIndexed, (common::TextResult<common::IndexCounts>, result, noinit))  \
    Y(c, Consolidate)                                                                  \
    Y(c, Consolidated, (common::TextResult<common::ConsolidateStats>, result, noinit)) \
    Y(c, ToggleGraph, (bool, on))                                                      \
    Y(c, ToggleGraphSpin, (float, offset))                                             \
    Y(c, RotateXChanged, (float, value))                                               \
    Y(c, GraphDragged, (float, dx), (float, dy))                                       \
    Y(c, GraphZoomed, (float, delta))                                                  \
    Y(c, NodeClicked, (size_t, index))                                                 \
    Y(c, CoreClicked)                                                                  \
    Y(c, ClearSelection)                                                               \
    Y(c, RotateYChanged, (float, value))                                               \
    Y(c, ZoomChanged, (float, value))                                                  \
    Y(c, GraphLoaded, (uint64_t, load_number),                                         \
      (common::TextResult<common::ZuvezaGraph>, result, noinit),                       \
      (std::optional<std::string>, note))                                              \
    Y(c, NewMemory)                                                                    \
    Y(c, NewMemoryContentChanged, (std::string, text))                                 \
    Y(c, NewMemoryKindChanged, (common::MemoryKind, kind))                             \
    Y(c, SaveNewMemory)                                                                \
    Y(c, CancelNewMemory)                                                              \
    Y(c, EditMemory, (std::string, memory_id))                                         \
    Y(c, EditMemoryContentChanged, (std::string, text))                                \
    Y(c, EditMemoryKindChanged, (common::MemoryKind, kind))                            \
    Y(c, SaveMemory)                                                                   \
    Y(c, CancelEditMemory)                                                             \
    Y(c, RequestDeleteMemory, (std::string, memory_id))                                \
    Y(c, ConfirmDeleteMemory, (std::string, memory_id))                                \
    Y(c, CancelDeleteMemory)                                                           \
    Y(c, SearchDone, (uint64_t, search_number), (std::optional<std::string>, error),   \
      (MemorySearchRows, rows, secret))                                                \
    Y(c, MemoryCreated, (std::optional<std::string>, error))                           \
    Y(c, MemoryFixed, (std::optional<std::string>, error), (bool, active))             \
    Y(c, MemoryRemoved, (std::optional<std::string>, error), (bool, active))           \
    Y(c, GraphSwitchStored, (uint64_t, ticket), (bool, on), (int, db_code),            \
      (std::optional<std::string>, error))

namespace tarnvik::ui::memory {

// The memory screen and its 3D map.
TARNVIK_DECLARE_SUM_TYPE(ZuvezaPanelMessage, zuveza_msg, TARNVIK_ZUVEZA_MESSAGES)
static_assert(std::variant_size_v<ZuvezaPanelMessage::Variant> == 39);

}  // namespace tarnvik::ui::memory
