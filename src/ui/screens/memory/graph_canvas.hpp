#pragma once
// The memory map canvas: the galaxy of memories around a black-hole core, painted as one
// layer of kit geometry (the host paints it with QPainter, antialiased), with its mouse
// handling (click a star or the core, drag to rotate, wheel to zoom) and cursor shapes.
// Hit tests and hover use the same projection as the drawing.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/common/memory_records.hpp"
#include "ui/kit/canvas.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/message.hpp"

namespace tarnvik::ui::memory {

// What one render of the map needs; built by the view on every render.
struct ZuvezaGraphProgram {
    std::optional<size_t> selected;
    std::shared_ptr<const std::vector<ZuvezaNodeView>> nodes;
    std::shared_ptr<const std::vector<ZuvezaEdgeView>> edges;
    float rotate_x = 0, rotate_y = 0, zoom = 1, spin_time = 0;

    const std::vector<ZuvezaNodeView>& node_list() const;
    const std::vector<ZuvezaEdgeView>& edge_list() const;
    MapView view(kit::Point centre) const;
};

// Kept by the canvas widget between events.
struct ZuvezaGraphState {
    bool pressed = false;
    kit::Point last_position;
    std::optional<kit::Point> press_origin;
    bool dragging = false;
};

// The kind's label in the interface language.
std::string_view kind_label(common::MemoryKind k);

// Nodes above this importance fall into the core.
inline constexpr float kDenseImportance = 0.72f;
size_t dense_count(const std::vector<ZuvezaNodeView>& nodes);
// The core base k and the core radius R for a zoom and a dense count.
float core_base(float zoom);
float core_radius(float zoom, size_t dense);

std::optional<size_t> pick_map_node(const ZuvezaGraphProgram& p, kit::Point centre,
                                    kit::Point point);
// Whether the point lies in the core's click area, with the dense count.
std::pair<bool, size_t> core_contains_point(const ZuvezaGraphProgram& p, kit::Point centre,
                                            kit::Point point);

kit::GeometryRef zuveza_graph_draw(const ZuvezaGraphProgram& p, const ZuvezaGraphState& st,
                                   bool dark, kit::Rect bounds, std::optional<kit::Point> cursor);
kit::CanvasStatus<memory::ZuvezaPanelMessage> zuveza_graph_update(const ZuvezaGraphProgram& p,
                                                                  ZuvezaGraphState& st,
                                                                  const kit::CanvasEvent& event,
                                                                  kit::Rect bounds,
                                                                  std::optional<kit::Point> cursor);
kit::Interaction zuveza_graph_interaction(const ZuvezaGraphProgram& p, const ZuvezaGraphState& st,
                                          kit::Rect bounds, std::optional<kit::Point> cursor);

// What the map says to assistive technology (its accessible name): the empty-galaxy text,
// else its memory and core counts.
std::string zuveza_graph_summary(const ZuvezaGraphProgram& p);

// The canvas element of the map, named by its summary.
kit::Element<memory::ZuvezaPanelMessage> zuveza_graph_canvas(ZuvezaGraphProgram program);

}  // namespace tarnvik::ui::memory
