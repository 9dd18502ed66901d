// The memory screen in the window for the screenshot tool: an empty galaxy, search results
// with a correction, a confirmation and the new-memory form, a loaded map with a node
// selected and a hovered star, the core panel, and the map switched off.
#include <memory>

#include "registry.hpp"
#include "sample_galaxy.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/canvas.hpp"
#include "ui/screens/memory/graph_canvas.hpp"
#include "ui/screens/memory/view.hpp"
#include "ui/theme/palette.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;
namespace zp = ui::memory;
namespace kit = ui::kit;

// The base of the memory pictures: map on, navigation group 3 open and fixed counters. It loads no
// nodes or edges; the pictures that need a galaxy call load_galaxy afterwards.
AppState memory_state(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::ZuvezaMap;
    s.nav_groups_open[3] = true;
    auto& z = s.zuveza_panel;
    z.graph_enabled = true;
    z.live_memories = 1284;
    z.facts = 37;
    z.retired_chunks = 214;
    z.tokens_saved = 1873420;
    return s;
}

// Builds one search result from the parts that differ between rows. Each row gets the same session
// id, and fields not set here keep their defaults.
zp::MemoryPanelRow row(std::string id, std::string content, MemoryKind kind, double confidence,
                       std::string role, size_t sources, db::zuvezas::TrustTier tier) {
    zp::MemoryPanelRow r;
    r.memory.id = std::move(id);
    r.memory.session_id = "session-7";
    r.memory.content = std::move(content);
    r.memory.memory_kind = kind;
    r.memory.confidence = confidence;
    r.source_role = std::move(role);
    r.source_count = sources;
    r.tier = tier;
    return r;
}

// Nodes and edges are replaced together from one sample, so the edges belong to the nodes they are
// shown with. Counters such as live_memories are not touched and keep their fixed values.
void load_galaxy(AppState& s, size_t nodes, size_t edges) {
    auto g = sample_galaxy(nodes, edges);
    s.zuveza_panel.nodes = std::move(g.nodes);
    s.zuveza_panel.edges = std::move(g.edges);
}

// Draws the map as if the pointer rested on one node (the tool has no pointer).
class HoveredMap final : public kit::CanvasProgramBase {
  public:
    HoveredMap(zp::ZuvezaGraphProgram p, size_t hovered) : p_(std::move(p)), hovered_(hovered) {}
    std::vector<kit::GeometryRef> draw(std::any& state, const kit::Theme& theme, kit::Rect bounds,
                                       std::optional<kit::Point> cursor) const override {
        // The projection needs the middle of the drawing area, which is known only at draw time.
        // That is why the pointer position is worked out here and not when the map is built.
        const kit::Point centre{bounds.width / 2, bounds.height / 2};
        const auto pts = zp::project_graph_node(p_.node_list(), p_.view(centre));
        // Overrides the cursor passed in with the projected place of the chosen node. If the index
        // is past the last point, the incoming cursor is kept and nothing is read out of range.
        if (hovered_ < pts.size()) cursor = kit::Point{pts[hovered_].x, pts[hovered_].y};
        return {
            zp::zuveza_graph_draw(p_, {}, ui::theme::palette_for(theme).is_dark, bounds, cursor)};
    }

  private:
    // Held by value. Its node and edge lists are shared pointers, so they live at least as long as
    // this object.
    zp::ZuvezaGraphProgram p_;
    size_t hovered_;
};

// The tree with its map canvas replaced by one drawn under a resting pointer.
kit::NodePtr with_hover(const kit::NodePtr& n, const std::shared_ptr<const HoveredMap>& map) {
    // Both the kind and the id have to match, so other canvases keep their own program. The node
    // must not be null, as it is read at once.
    if (n->kind == kit::Kind::Canvas && n->id == zp::kMapCanvasId) {
        // The node is copied and the program set on the copy, so the tree returned by app_view is
        // not edited in place.
        auto copy = std::make_shared<kit::Node>(*n);
        copy->as<kit::CanvasProps>().program = map;
        return copy;
    }
    // A leaf that is not the map is shared with the old tree instead of copied.
    if (n->children.empty()) return n;
    auto copy = std::make_shared<kit::Node>(*n);
    // The loop variable is a reference, so each result replaces the pointer in the copied list.
    // Every node that has children is copied on the way down, whether or not the map lies below
    // it.
    for (auto& child : copy->children) child = with_hover(child, map);
    return copy;
}

const Registrar kEmpty{"memory-empty", "the Memory screen on an empty store, map on",
                       [](const Context& c) {
                           auto s = memory_state(c);
                           auto& z = s.zuveza_panel;
                           // Sets the four counters from memory_state back to zero; with no galaxy
                           // loaded, the map has no nodes from this code either.
                           z.live_memories = z.facts = z.retired_chunks = z.tokens_saved = 0;
                           return ui::app::app_view(s).node();
                       }};

const Registrar kRows{
    "memory-rows",
    "search results with a row under correction, one awaiting confirmation, the new-memory form",
    [](const Context& c) {
        auto s = memory_state(c);
        auto& z = s.zuveza_panel;
        using db::zuvezas::TrustTier;
        z.search_query = "kestrel deploy";
        z.notice = "Memória criada e disponível para o recall.";
        z.new_memory = "O time de dados prefere relatórios às segundas";
        z.new_memory_kind = MemoryKind::Preference;
        // The order matters: the correction below refers to the row at index 1 and the pending
        // deletion to the one at index 2.
        z.rows = {
            row("manual-3f2a9c1e-6b1d-4c8e-9a77-0c5d2e8f4b10",
                "O deploy do Kestrel roda às sextas depois da revisão de segurança.",
                MemoryKind::Fact, 1.0, "operator", 0, TrustTier::OperatorApproved),
            row("session-7-memory-msg-41-0", "Prefiro respostas curtas sobre o projeto Kestrel.",
                MemoryKind::Preference, 0.95, "user", 2, TrustTier::Operator),
            row("document-9b1c-v2-chunk-0",
                "kestrel · guia de deploy · a pipeline publica a imagem e roda as migrações",
                MemoryKind::Episode, 0.65, "workspace_doc", 0, TrustTier::Reference),
        };
        // Takes the id from the row itself, so the two cannot drift apart; this is why the rows
        // have to be assigned first. The confidence and kind repeat the row's own values, and the
        // text is what the correction changes.
        z.editing = zp::MemoryCorrection{z.rows[1].memory.id,
                                         "Prefiro respostas curtas e diretas sobre o Kestrel.",
                                         0.95, MemoryKind::Preference};
        z.pending_delete = z.rows[2].memory.id;
        // Undoes the setting from memory_state, which switches the map on.
        z.graph_enabled = false;
        return ui::app::app_view(s).node();
    }};

const Registrar kMap{"memory-map", "300 memories with edges, one selected, a star hovered",
                     [](const Context& c) {
                         auto s = memory_state(c);
                         load_galaxy(s, 300, 600);
                         auto& z = s.zuveza_panel;
                         // Differs from the hovered node, 40, so the picture shows a selection and
                         // a hover on separate stars. Both are within the 300 nodes asked for.
                         z.selected = 12;
                         // In seconds, and tied to the 1300 milliseconds below: the program is
                         // built for this moment while the state's clock is set to the same
                         // elapsed time. Change both together.
                         const float now = 1.3f;
                         // A second map program is built from the panel's own values, so that it
                         // shows the same selection, rotation and zoom as the one it replaces in
                         // the tree.
                         zp::ZuvezaGraphProgram p;
                         p.selected = z.selected;
                         // Copies the nodes into a list the program shares, because s is destroyed
                         // when this function returns while the tree is drawn later.
                         p.nodes = std::make_shared<const std::vector<ZuvezaNodeView>>(z.nodes);
                         p.edges = std::make_shared<const std::vector<ZuvezaEdgeView>>(z.edges);
                         p.rotate_x = z.rotate_x;
                         p.rotate_y = z.rotate_y;
                         p.zoom = z.zoom;
                         p.spin_time = zp::map_spin_time(z, now);
                         // Puts the start of the animation 1.3 seconds before the last tick, so
                         // the elapsed time is fixed and does not depend on when the tool runs.
                         s.animation_origin = s.last_tick_at - std::chrono::milliseconds(1300);
                         auto map = std::make_shared<const HoveredMap>(std::move(p), 40);
                         // The full window is built first and the map swapped in afterwards, so
                         // everything around the canvas comes from the normal view.
                         return with_hover(ui::app::app_view(s).node(), map);
                     }};

const Registrar kCore{"memory-core", "the core panel with the densest memories",
                      [](const Context& c) {
                          auto s = memory_state(c);
                          // The same sample size as in the memory-map picture, here without a
                          // selection or a hover set.
                          load_galaxy(s, 300, 600);
                          s.zuveza_panel.core_open = true;
                          return ui::app::app_view(s).node();
                      }};

const Registrar kOff{"memory-off", "the Memory screen with the map switched off",
                     [](const Context& c) {
                         // Keeps the counters of memory_state, so what changes from that base is
                         // the switch alone.
                         auto s = memory_state(c);
                         s.zuveza_panel.graph_enabled = false;
                         return ui::app::app_view(s).node();
                     }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
