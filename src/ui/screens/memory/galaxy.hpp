#pragma once
// The memory map's geometry: every memory's fixed point in a four-armed spiral galaxy (from
// its id and importance), the node and edge views of a loaded map, the projection of the
// points onto the canvas for the current view, and the two orders the screen walks nodes in.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/store.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::ui::memory {

using common::ZuvezaEdgeView;
using common::ZuvezaNodeView;

inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kHalfPi = 1.5707964f;

// One stored edge as the map load reads it.
using StoredEdge = db::zuvezas::StoredEdge;

// A node's point on the canvas and its depth (larger is nearer).
struct ProjectedPoint {
    float x = 0, y = 0, depth = 0;
};

// FxHash of a number with a salt: the stars' and the dust's randomness.
uint64_t fx_hash_salted(uint64_t i, uint64_t salt);

// The galaxy position from the low 32 bits of the id's hash and the importance.
std::array<float, 3> galaxy_point(uint32_t c, float importance);
// The same for a memory id.
std::array<float, 3> project_map_point(std::string_view id, float importance);

// The kind weight of the importance.
float kind_weight(common::MemoryKind kind);
// clamp(degree / max_degree × 0.18 + (0.45 + 0.55 × confidence) × weight × 0.82, 0, 1).
float node_importance(double confidence, common::MemoryKind kind, int64_t degree, float max_degree);

std::vector<ZuvezaNodeView> map_node_views(const std::vector<db::zuvezas::ZuvezaMemory>& memories,
                                           const std::unordered_map<std::string, int64_t>& degrees,
                                           float max_degree);
std::vector<ZuvezaEdgeView> map_edge_views(const std::vector<StoredEdge>& edges,
                                           const std::unordered_map<std::string, size_t>& index);

// The view of one render: the tilt (pitch), the turn (yaw, the spin included), the spin
// time that twists the disc, the zoom and the canvas centre.
struct MapView {
    float pitch = 0, yaw = 0, spin_time = 0, zoom = 1;
    float cx = 0, cy = 0;
};
ProjectedPoint project_point(const std::array<float, 3>& p, const MapView& v);
std::vector<ProjectedPoint> project_graph_node(const std::vector<ZuvezaNodeView>& nodes,
                                               const MapView& v);

// Node positions by importance, highest first; equal importances keep list order.
std::vector<size_t> importance_order(const std::vector<ZuvezaNodeView>& nodes);
// Positions by depth, largest (nearest) first; equal depths keep list order.
std::vector<size_t> depth_order(const std::vector<ProjectedPoint>& points);

}  // namespace tarnvik::ui::memory
