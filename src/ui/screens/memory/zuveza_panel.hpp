#pragma once
// The memory screen: its state, the update that applies its messages, and the services the
// shell calls (the reset on Escape, the embeddings upgrade, the counters at start-up). The
// data work is in jobs.hpp, the view in view.hpp, the map canvas in graph_canvas.hpp.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/store.hpp"
#include "runtime/serial_lane.hpp"
#include "runtime/task.hpp"
#include "ui/common/control_writes.hpp"
#include "ui/common/language.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/memory/message.hpp"

namespace tarnvik::ui::memory {

using memory::ZuvezaPanelMessage;

// The map switch, as the screen names it; stored as the setting zuveza_graph_enabled.
inline constexpr common::Tr kGraphSwitchTitle{"GRÁFICO 3D", "3D MAP", "3D MAP"};
inline constexpr std::string_view kGraphSwitchKey = "zuveza_graph_enabled";
using TrustTier = db::zuvezas::TrustTier;

// One result row: the memory with its provenance's role, source count and tier ("legacy",
// 0 and quarantined without provenance).
using MemoryPanelRow = memory::MemorySearchRow;

// The correction in progress: the row's id and confidence, the edited content and kind.
struct MemoryCorrection {
    std::string id;
    std::string content;
    double confidence = 0.5;
    common::MemoryKind kind = common::MemoryKind::Episode;
};

struct ZuvezaPanelState {
    std::optional<size_t> selected;
    std::vector<common::ZuvezaNodeView> nodes;
    std::vector<common::ZuvezaEdgeView> edges;  // heaviest first
    std::string search_query;
    std::vector<MemoryPanelRow> rows;
    // The last search had a query and matched no memory ("nothing found" is shown).
    bool search_found_nothing = false;
    std::optional<common::UiText> error;
    std::optional<common::UiText> notice;
    // What the notice becomes when the running map load arrives.
    std::optional<common::UiText> carried_notice;
    std::optional<std::string> new_memory;
    common::MemoryKind new_memory_kind = common::MemoryKind::Fact;
    std::optional<MemoryCorrection> editing;
    std::optional<std::string> pending_delete;
    bool spin_paused = false;
    float spin_paused_at = 0.0f;
    float spin_origin = 0.0f;
    std::optional<db::DbPool> pool;
    uint64_t graph_request = 0;
    uint64_t search_request = 0;  // the latest search; older results are ignored
    bool write_running = false;   // a memory write has not reported yet
    float rotate_x = 0.3f;
    float rotate_y = 0.6f;
    float zoom = 1.0f;
    int64_t live_memories = 0;
    int64_t facts = 0;
    int64_t retired_chunks = 0;
    int64_t tokens_saved = 0;
    bool graph_enabled = false;
    // The map switch's saves, on the blocking pool in the order of the presses: a switch
    // whose last save failed shows the stored value again.
    common::ControlWrites graph_writes;
    std::shared_ptr<runtime::SerialLane> graph_lane = runtime::new_serial_lane();
    bool core_open = false;
    bool busy = false;

    // The map turns: switched on, with nodes, not paused.
    bool map_animating() const { return graph_enabled && !nodes.empty() && !spin_paused; }
};

using ZuvezaTask = runtime::Task<ZuvezaPanelMessage>;

using MemoryUpdate = shell::ScreenUpdate<ZuvezaPanelMessage>;

// What the memory screen's update may use beside its state: nothing yet (its pool is in its
// state), kept so the screen plugs in as every other does.
struct MemoryContext {};

// Applies one message. Asks the shell to reopen a session, to bring the embeddings up to
// date after a memory write, and to tell the map switch's save as its band tells writes.
MemoryUpdate memory_update(ZuvezaPanelState& s, ZuvezaPanelMessage m, const MemoryContext& ctx);

// The screen at boot: the store's figures (`counts` as `count_memories` gives them), the
// tokens saved so far and the map switch; the view turned as it first shows.
ZuvezaPanelState new_zuveza_panel(std::optional<db::DbPool> pool, std::array<int64_t, 3> counts,
                                  int64_t tokens_saved, bool graph_enabled);

// Starts a map load that shows `carried` when it arrives (the notice is "loading" meanwhile).
ZuvezaTask start_graph_load(ZuvezaPanelState& s, std::optional<common::UiText> carried);

// Closes the new-memory draft, the correction and the delete confirmation; clears the node
// selection and the core panel.
void reset_zuveza_panel_state(ZuvezaPanelState& s);

// A failure of the shell's on this screen (a session that could not be reopened) shows as
// its error.
void show_error(ZuvezaPanelState& s, common::UiText error);

// Live memories that are not facts, live facts (id contains "-fact-"), retired memories.
db::DbResult<std::array<int64_t, 3>> count_memories(db::DbConn& conn);

}  // namespace tarnvik::ui::memory
