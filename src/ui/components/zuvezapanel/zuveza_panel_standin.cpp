// Stand-in for the memory screen (see zuveza_panel.hpp); the counts and the start-up
// upgrade are the store's own.
#include <utility>

#include "ui/components/zuvezapanel/zuveza_panel.hpp"

#include "db/zuvezas/store.hpp"
#include "db/zuvezas/upgrade.hpp"

namespace tarnvik::ui::components::zuvezapanel {

// Applies one message to the state. Only LoadGraph returns work to run; message types without a
// branch here change nothing and return no task.
ZuvezaTask update_memory_panel(ZuvezaPanelState& s, ZuvezaPanelMessage m) {
    using namespace state::zuveza_msg;
    return std::visit(
        [&](auto&& x) -> ZuvezaTask {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, LoadGraph>) {
                // Each load gets a new number, which its answer carries back. After two quick
                // loads numbered 1 and 2, only the answer with 2 is accepted.
                const uint64_t n = ++s.graph_request;
                return ZuvezaTask::perform(
                    "zuveza.load_graph", runtime::PoolKind::Blocking, [n]() -> ZuvezaPanelMessage {
                        return GraphLoaded{n,
                                           Err(std::string("mapa de memória ainda não disponível")),
                                           std::nullopt};
                    });
            } else if constexpr (std::is_same_v<T, GraphLoaded>) {
                // An answer to a superseded load is dropped whole, so it can overwrite neither the
                // newer graph nor the error and notice.
                if (x.load_number != s.graph_request) return ZuvezaTask::none();
                if (x.result.has_value()) {
                    auto& g = x.result.value();
                    s.nodes = std::move(g.nodes);
                    s.edges = std::move(g.edges);
                    s.live_memories = g.live_memories;
                    s.facts = g.live_facts;
                    s.retired_chunks = g.retired_memories;
                    s.tokens_saved = g.saved_tokens;
                    s.graph_loaded = true;
                    s.error.reset();
                } else {
                    // A failed load keeps the earlier nodes, edges, counts and graph_loaded, so a
                    // map that was already delivered stays usable beside the error.
                    s.error = x.result.error();
                }
                // Set after success and failure alike; an answer without a note clears the
                // previous notice.
                s.notice = x.note;
            } else if constexpr (std::is_same_v<T, SearchQueryChanged>) {
                s.search_query = std::move(x.text);
            } else if constexpr (std::is_same_v<T, ToggleGraph>) {
                s.graph_enabled = x.on;
            } else if constexpr (std::is_same_v<T, ToggleGraphSpin>) {
                // The flag flips first, so the test below sees the new state: pausing stores the
                // message's offset in spin_paused_at, and resuming stores it in spin_origin.
                s.spin_paused = !s.spin_paused;
                if (s.spin_paused)
                    s.spin_paused_at = x.offset;
                else
                    s.spin_origin = x.offset;
            } else if constexpr (std::is_same_v<T, RotateXChanged>) {
                s.rotate_x = x.value;
            } else if constexpr (std::is_same_v<T, RotateYChanged>) {
                s.rotate_y = x.value;
            } else if constexpr (std::is_same_v<T, ZoomChanged>) {
                s.zoom = x.value;
            } else if constexpr (std::is_same_v<T, NodeClicked>) {
                // An index beyond the current list is ignored and the selection kept. With 3
                // nodes, 0 to 2 are accepted and 3 is not.
                if (x.index < s.nodes.size()) s.selected = x.index;
            } else if constexpr (std::is_same_v<T, ClearSelection>) {
                s.selected.reset();
                s.core_open = false;
            } else if constexpr (std::is_same_v<T, NewMemory>) {
                // An empty string means the editor is open with nothing typed; no value means it
                // is closed.
                s.new_memory = std::string();
            } else if constexpr (std::is_same_v<T, NewMemoryContentChanged>) {
                // Text that arrives after a cancel is dropped rather than reopening the editor.
                if (s.new_memory) *s.new_memory = std::move(x.text);
            } else if constexpr (std::is_same_v<T, CancelNewMemory>) {
                s.new_memory.reset();
            }
            return ZuvezaTask::none();
        },
        std::move(m.v));
}

// The loaded map, its counts and the view angles survive the reset. So does graph_request, which
// lets a load still under way be accepted when it answers.
void reset_zuveza_panel_state(ZuvezaPanelState& s) {
    s.new_memory.reset();
    s.editing.reset();
    s.pending_delete.reset();
    s.search_query.clear();
    s.selected.reset();
    s.core_open = false;
}

runtime::Task<state::Message> embeddings_upgrade_task(std::optional<db::DbPool> pool) {
    using Task = runtime::Task<state::Message>;
    return Task::perform("embeddings_upgrade", runtime::PoolKind::Blocking,
                         [pool = std::move(pool)]() -> state::Message {
                             // Without a pool the store is not touched, yet the task still
                             // completes with its message.
                             const int64_t n = pool ? db::zuvezas::m2v_reindex_blocking(*pool) : 0;
                             return state::msg::EmbedsUpgraded{static_cast<size_t>(n)};
                         });
}

db::DbResult<std::array<int64_t, 3>> count_memories(db::DbConn& conn) {
    return db::zuvezas::count_memories(conn.sqlite());
}

}  // namespace tarnvik::ui::components::zuvezapanel
