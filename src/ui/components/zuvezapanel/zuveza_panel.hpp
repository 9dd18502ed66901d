#pragma once
// Stand-in for the memory screen, until the memory issue builds it: its state with the
// fields that boot sets and that the subscription and the shell read, and the services the
// shell calls. The map load, the search and the edits are not done here; a map load is
// answered with a notice that the map is not available yet.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::components::zuvezapanel {

using state::ZuvezaPanelMessage;

struct ZuvezaPanelState {
    std::optional<size_t> selected;
    std::vector<state::ZuvezaNodeView> nodes;
    std::vector<state::ZuvezaEdgeView> edges;
    std::string search_query;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<std::string> new_memory;
    state::MemoryKind new_memory_kind = state::MemoryKind::Episode;
    std::optional<std::string> editing;
    std::optional<std::string> pending_delete;
    bool spin_paused = false;
    float spin_paused_at = 0.0f;
    float spin_origin = 0.0f;
    std::optional<db::DbPool> pool;
    uint64_t graph_request = 0;
    float rotate_x = 0.3f;
    float rotate_y = 0.6f;
    float zoom = 1.0f;
    int64_t live_memories = 0;
    int64_t facts = 0;
    int64_t retired_chunks = 0;
    int64_t tokens_saved = 0;
    bool graph_enabled = false;
    bool core_open = false;
    bool busy = false;
    bool graph_loaded = false;  // a map load has delivered its graph

    // The map turns: shown, loaded and not paused.
    bool map_animating() const { return graph_enabled && graph_loaded && !spin_paused; }
};

using ZuvezaTask = runtime::Task<ZuvezaPanelMessage>;

ZuvezaTask update_memory_panel(ZuvezaPanelState& s, ZuvezaPanelMessage m);

// Clears the editor, search and selection fields.
void reset_zuveza_panel_state(ZuvezaPanelState& s);

// Promotes the live hash vectors to Model2Vec vectors on the blocking pool (nothing without
// a model); completes with EmbedsUpgraded and the rows promoted (0 without a pool).
runtime::Task<state::Message> embeddings_upgrade_task(std::optional<db::DbPool> pool);

// Live memories that are not facts, live facts (id contains "-fact-"), retired memories.
db::DbResult<std::array<int64_t, 3>> count_memories(db::DbConn& conn);

}  // namespace tarnvik::ui::components::zuvezapanel
