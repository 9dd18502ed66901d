/*
 * Gives memories fixed places in a 3D spiral and projects them onto the canvas. `map_node_views`
 * works out a memory's importance first, because its position depends on it; `map_edge_views` then
 * turns pairs of ids into positions in the node list. For a given view `project_point` applies
 * twist, tilt, turn and perspective in that order. The sorting functions return indices and leave
 * the nodes where they are, so the edges' indices stay valid.
 */
#include "ui/screens/memory/galaxy.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "db/zuvezas/vectors.hpp"

namespace tarnvik::ui::memory {
namespace {

constexpr uint64_t kFxK = 0x517cc1b727220a95ULL;

// The IEEE total order of floats as a signed integer key.
int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<int32_t>(f);
    // The bits of negative floats grow with their magnitude; flipping all but the sign bit
    // reverses that, so -2 sorts below -1. NaN gets a definite place too, where a plain float
    // comparison would break the order the sort requires.
    return bits < 0 ? static_cast<int32_t>(bits ^ 0x7fffffff) : bits;
}

std::vector<size_t> order_by(size_t n, const auto& key) {
    std::vector<size_t> idx(n);
    std::iota(idx.begin(), idx.end(), size_t{0});
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
        return total_order_key(key(a)) > total_order_key(key(b));
    });
    return idx;
}

}  // namespace

uint64_t fx_hash_salted(uint64_t i, uint64_t salt) {
    // Two rounds of the hash from a zero state, which is why the first is a bare product. Unsigned
    // overflow wraps, as intended.
    uint64_t h = i * kFxK;
    h = (std::rotl(h, 5) ^ salt) * kFxK;
    return h;
}

std::array<float, 3> galaxy_point(uint32_t c, float importance) {
    const float j1 = static_cast<float>(c & 255u) / 255.0f;
    const float j2 = static_cast<float>((c >> 8) & 255u) / 255.0f;
    const float j3 = static_cast<float>((c >> 16) & 255u) / 255.0f;
    const float arm = static_cast<float>((c >> 24) & 3u);
    // Importance 1 lands around radius 10, 0.5 around 68.5 and 0 around 200, with 13 either way
    // from j1. Importance must not exceed 1: a negative base with this exponent gives NaN.
    float r = 190.0f * std::pow(1.0f - importance, 1.7f) + 10.0f + 26.0f * (j1 - 0.5f);
    // The jitter can take the radius down to -3.
    r = std::max(r, 4.0f);
    // The term in `r` winds the arms; the four arms start a quarter turn apart.
    const float a = (j2 - 0.5f) * 0.55f + 0.019f * r + arm * kHalfPi;
    const float t = 52.0f * importance * std::clamp(1.0f - r / 200.0f, 0.0f, 1.0f) + 9.0f;
    return {r * std::cos(a), t * (j3 - 0.5f), r * std::sin(a)};
}

std::array<float, 3> project_map_point(std::string_view id, float importance) {
    return galaxy_point(static_cast<uint32_t>(db::zuvezas::fx_hash(id)), importance);
}

float kind_weight(common::MemoryKind kind) {
    switch (kind) {
        case common::MemoryKind::Episode:
            return 0.32f;
        case common::MemoryKind::Fact:
            return 1.0f;
        case common::MemoryKind::Preference:
            return 0.64f;
        case common::MemoryKind::Decision:
            return 0.86f;
        case common::MemoryKind::Task:
            return 0.5f;
    }
    return 0.32f;
}

// `max_degree` must not be 0. Confidence 0.8 on a decision with 3 of at most 6 edges gives 0.89 x
// 0.86 x 0.82 + 0.09, about 0.72.
float node_importance(double confidence, common::MemoryKind kind, int64_t degree,
                      float max_degree) {
    const float c = std::clamp(static_cast<float>(confidence), 0.0f, 1.0f);
    const float d = static_cast<float>(degree);
    const float v = (c * 0.55f + 0.45f) * kind_weight(kind) * 0.82f + (d / max_degree) * 0.18f;
    return std::clamp(v, 0.0f, 1.0f);
}

std::vector<ZuvezaNodeView> map_node_views(const std::vector<db::zuvezas::ZuvezaMemory>& memories,
                                           const std::unordered_map<std::string, int64_t>& degrees,
                                           float max_degree) {
    std::vector<ZuvezaNodeView> out;
    out.reserve(memories.size());
    for (const auto& m : memories) {
        const auto it = degrees.find(m.id);
        const int64_t degree = it == degrees.end() ? 0 : it->second;
        const float importance =
            node_importance(m.confidence, m.memory_kind, degree, std::max(max_degree, 1.0f));
        ZuvezaNodeView v;
        v.id = m.id;
        v.session_id = m.session_id;
        v.content = m.content;
        v.position = project_map_point(m.id, importance);
        v.importance = importance;
        v.kind = m.memory_kind;
        v.confidence = m.confidence;
        out.push_back(std::move(v));
    }
    return out;
}

// `index` must hold positions in the node list the edges are drawn with. An edge with an end not
// in it is dropped.
std::vector<ZuvezaEdgeView> map_edge_views(const std::vector<StoredEdge>& edges,
                                           const std::unordered_map<std::string, size_t>& index) {
    std::vector<ZuvezaEdgeView> out;
    for (const auto& e : edges) {
        const auto s = index.find(e.source_id);
        if (s == index.end()) continue;
        const auto t = index.find(e.target_id);
        if (t == index.end()) continue;
        out.push_back(ZuvezaEdgeView{s->second, t->second, e.weight});
    }
    return out;
}

ProjectedPoint project_point(const std::array<float, 3>& p, const MapView& v) {
    const float x = p[0], y = p[1], z = p[2];
    const float r = std::sqrt(x * x + z * z);
    // The centre turns faster than the rim: a rate of 0.22 at radius 0, 0.1 at 100.
    const float twist = 0.22f / (1.0f + 0.012f * r) * v.spin_time;
    const float theta = std::atan2(z, x) + twist;
    const float x1 = r * std::cos(theta);
    const float z1 = r * std::sin(theta);
    const float ca = std::cos(v.pitch), sa = std::sin(v.pitch);
    const float u = z1 * ca + y * sa;
    const float y2 = y * ca - z1 * sa;
    const float cb = std::cos(v.yaw), sb = std::sin(v.yaw);
    const float depth = u * cb - x1 * sb;
    const float x2 = u * sb + x1 * cb;
    // Depth 150 enlarges by 1.25. The floor keeps the scale positive; beyond depth -600 the
    // picture would flip over.
    const float scale = std::max(1.0f + depth / 600.0f, 0.2f) * v.zoom;
    return {v.cx + scale * x2, v.cy + scale * y2, depth};
}

std::vector<ProjectedPoint> project_graph_node(const std::vector<ZuvezaNodeView>& nodes,
                                               const MapView& v) {
    std::vector<ProjectedPoint> out;
    out.reserve(nodes.size());
    for (const auto& n : nodes) out.push_back(project_point(n.position, v));
    return out;
}

std::vector<size_t> importance_order(const std::vector<ZuvezaNodeView>& nodes) {
    return order_by(nodes.size(), [&](size_t i) { return nodes[i].importance; });
}

std::vector<size_t> depth_order(const std::vector<ProjectedPoint>& points) {
    return order_by(points.size(), [&](size_t i) { return points[i].depth; });
}

}  // namespace tarnvik::ui::memory
