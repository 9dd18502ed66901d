/*
 * Draws the memory map and turns pointer events into panel messages. Drawing, picking and the
 * cursor's shape take their `MapView` from the same `view` method, so a node is hit where it is
 * drawn. `zuveza_graph_draw` paints from back to front; `zuveza_graph_update` keeps the press and
 * the drag in `ZuvezaGraphState` and reports drags, zooms and clicks. Rotation, zoom and selection
 * are read from the program and not changed here: they move when a new program arrives.
 * `GraphCanvas` fits these functions to the canvas interface.
 */
#include "ui/screens/memory/graph_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/text/text.hpp"
#include "db/zuvezas/vectors.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::memory {
namespace {

using kit::Color;
using kit::Point;
namespace zm = memory::zuveza_msg;

constexpr float kPi = 3.14159265f;
constexpr Color kGold = Color::rgb8(245, 200, 75);
constexpr Color kTeal = Color::rgb8(0, 245, 212);
constexpr Color kGlowBlue = Color::rgb8(0, 187, 249);

Color rgbf(float r, float g, float b, float a) {
    return Color{r / 255.0f, g / 255.0f, b / 255.0f, a};
}

float dist(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// From 2.6 px at importance 0 to 8.8 px at 1. Picking and the rings around a node use it too, so a
// change here also moves the click area.
float node_base_radius(float importance) {
    return 6.2f * importance + 2.6f;
}

// Swings between 0 and 1; one cycle takes 2 pi / 0.9, about 7 units of `t`.
float core_pulse(float t) {
    return 0.5f * std::sin(0.9f * t) + 0.5f;
}

kit::Font map_font(kit::FontWeight w) {
    return fonts::font(common::current_ui_language() == common::UiLanguage::Zh
                           ? fonts::EmbeddedFont::NotoSansCjkSc
                           : fonts::EmbeddedFont::JetBrainsMono,
                       w);
}

std::string say(const common::Tr& t) {
    return std::string(common::tr(t));
}

// The canvas text's position is the top-left of its line; the drawing gives baselines, so
// the line is lifted by about its ascent.
void text_at(kit::Frame& f, std::string s, float x, float baseline, float size, Color c,
             kit::FontWeight w = kit::FontWeight::Regular) {
    f.fill_text(kit::CanvasText{std::move(s), Point{x, baseline - size}, size, c, map_font(w)});
}

// The hover card's text size, and a line's width at a size: wide (East Asian) characters
// take a full em, the others at most the mono face's 0.6 em (a bound for the CJK face's
// Latin glyphs too). Text is drawn at whole pixel sizes.
constexpr float kCardText = 9.5f;
float line_width(std::string_view s, float size) {
    // Measures at the size that is drawn: 9.5 rounds to 10, so a narrow character counts 6 px and
    // a wide one 10 px.
    size = std::max(1.0f, std::round(size));
    float em = 0;
    size_t i = 0;
    while (i < s.size()) {
        // `next_scalar` moves `i` past the character it returns; the loop has no other step.
        const int32_t c = text::next_scalar(s, i);
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F300;
        em += wide ? 1.0f : 0.6f;
    }
    return em * size;
}

// The card draws each of its lines as one line: a run of line breaks in a memory reads as a
// single space, so the words on either side stay apart.
std::string on_one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_break = false;
    for (const char c : s) {
        const bool brk = c == '\n' || c == '\r';
        // Only the first character of a run adds a space, so "a\r\n\r\nb" becomes "a b".
        if (brk && !in_break) out += ' ';
        if (!brk) out += c;
        in_break = brk;
    }
    return out;
}

constexpr common::Tr kEmptyGalaxy{"GALÁXIA VAZIA — converse no chat para semear memórias",
                                  "EMPTY GALAXY — chat to seed memories",
                                  "空的星系 — 在聊天中对话以播种记忆"};

std::string map_counts(size_t nodes, size_t dense) {
    return std::to_string(nodes) + " " + say({"MEMÓRIAS", "MEMORIES", "记忆"}) + " · " +
           std::to_string(dense) + " " + say({"NO NÚCLEO", "IN THE CORE", "在核心中"});
}

std::string percent(double v) {
    return std::to_string(static_cast<long long>(std::llround(v * 100.0))) + "%";
}

void draw_map_node(kit::Frame& f, const ZuvezaNodeView& n, float spin_time, ProjectedPoint q) {
    // Nearer nodes are drawn larger: depth 100 gives 1.2. The limits keep far nodes visible and
    // near ones from swelling.
    const float s = std::clamp(1.0f + q.depth / 500.0f, 0.55f, 1.35f);
    const float rn = s * node_base_radius(n.importance);
    // Runs from 0.56 to 1. The id's hash gives a phase between 0 and 6.27, nearly a full turn, so
    // the nodes do not blink in step and a node keeps its phase from frame to frame.
    const float pulse =
        0.78f + 0.22f * std::sin(1.6f * spin_time +
                                 static_cast<float>(db::zuvezas::fx_hash(n.id) % 628) / 100.0f);
    // The base tint comes from the session, between teal (0) and blue (1), so memories of one
    // session share it.
    const float g = static_cast<float>(db::zuvezas::fx_hash(n.session_id) % 1000) / 1000.0f;
    const float tr_ = 0.0f, tg = 245.0f - 58.0f * g, tb = 212.0f + 37.0f * g;
    // The share of gold mixed into the tint: importance 0.5 gives about 0.41, and 1 gives pure
    // gold.
    const float w = std::clamp(std::pow(n.importance, 1.3f), 0.0f, 1.0f);
    const float r = tr_ + w * (245.0f - tr_), gg = tg + w * (200.0f - tg),
                b = tb + w * (75.0f - tb);
    const Point c{q.x, q.y};
    // The halo goes under the disc. At importance 1 and scale 1 it reaches 16.3 px around a disc
    // of 8.8 px.
    f.fill_circle(c, rn + 3.5f + 4.0f * n.importance,
                  rgbf(r, gg, b, (0.1f + 0.28f * n.importance) * pulse));
    f.fill_circle(c, rn, rgbf(r, gg, b, std::min(1.0f, 0.15f + 0.85f * pulse)));
}

// `k` is the result of `core_base`, `big_r` that of `core_radius` and `g` that of `core_pulse`.
// The glow and the rings grow with `k`, the dark disc and its rims with `big_r`, which also
// depends on the number of dense memories.
void draw_core(kit::Frame& f, Point centre, float k, float big_r, float g, const MapView& v) {
    const float gp = 0.72f + 0.28f * g;
    // Four discs from the largest to the smallest, teal to gold. They overlap, so the glow builds
    // up towards the centre.
    f.fill_circle(centre, 2.25f * k, kTeal.alpha(0.052f * gp));
    f.fill_circle(centre, 1.8f * k, rgbf(81.67f, 230.0f, 166.33f, 0.078f * gp));
    f.fill_circle(centre, 1.35f * k, rgbf(163.33f, 215.0f, 120.67f, 0.104f * gp));
    f.fill_circle(centre, 0.9f * k, kGold.alpha(0.13f * gp));
    // Rings in the disc's plane, projected like nodes but without the twist.
    MapView flat = v;
    // The yaw stays, with its share of the spin, so the rings still turn with the disc.
    flat.spin_time = 0.0f;
    const float radii[3] = {1.25f * k, 1.65f * k, 2.15f * k};
    for (int i = 0; i < 3; ++i) {
        const float fi = static_cast<float>(i);
        std::vector<Point> pts;
        pts.reserve(45);
        for (int c = 0; c <= 44; ++c) {
            const float th = static_cast<float>(c) / 44.0f * kTwoPi;
            const auto q =
                project_point({radii[i] * std::cos(th), 0.0f, radii[i] * std::sin(th)}, flat);
            pts.push_back({q.x, q.y});
        }
        // 0, 0.5 and 1 from the inner ring to the outer one: gold, halfway, teal.
        const float m = std::min(1.0f, 0.5f * fi);
        // A shimmer between 0.7 and 1 times 0.34, 0.25 and 0.16, so the outer rings are fainter.
        const float alpha =
            (std::fabs(std::sin(1.3f * v.spin_time + fi)) * 0.3f + 0.7f) * (0.34f - 0.09f * fi);
        f.stroke_polyline(
            std::move(pts), true,
            kit::Stroke{rgbf(245.0f * (1.0f - m), 200.0f + 45.0f * m, 75.0f + 137.0f * m, alpha),
                        1.6f - 0.35f * fi});
    }
    // Nearly opaque, so it hides the far nodes and the edges drawn before it. `big_r` is at most
    // about 0.82 `k`, so the innermost glow of 0.9 `k` still shows around it.
    f.fill_circle(centre, big_r, rgbf(3, 7, 7, 0.98f));
    f.stroke_circle(centre, big_r, kit::Stroke{kTeal.alpha(0.55f), 1.0f});
    f.stroke_circle(centre, big_r + 2.0f + 2.2f * g,
                    kit::Stroke{kGold.alpha(0.92f), 1.4f + 1.2f * g});
    std::vector<Point> arc;
    arc.reserve(27);
    for (int i = 0; i <= 26; ++i) {
        // From 1.06 to 1.94 pi. With y growing downwards that is an arc over the top of the disc.
        const float phi = (1.06f + 0.88f * static_cast<float>(i) / 26.0f) * kPi;
        arc.push_back(
            {centre.x + 1.28f * big_r * std::cos(phi), centre.y + 1.28f * big_r * std::sin(phi)});
    }
    f.stroke_polyline(std::move(arc), false, kit::Stroke{kGold.alpha(0.3f + 0.18f * g), 1.1f});
}

void draw_stars(kit::Frame& f, Color ink, float t) {
    const float w = f.size().width, h = f.size().height;
    for (uint64_t i = 0; i < 110; ++i) {
        // The hash depends on `i` and a fixed salt alone, so a star keeps its place from frame to
        // frame without being stored. Separate bits give x, y, the phase and the radius.
        const uint64_t u = fx_hash_salted(i, 7);
        // Positions are fractions of the frame, so the stars spread out with the canvas. They
        // ignore the view and stay put while the galaxy turns.
        const Point p{static_cast<float>(u & 0xffff) / 65535.0f * w,
                      static_cast<float>((u >> 16) & 0xffff) / 65535.0f * h};
        const float r = static_cast<float>((u >> 40) & 255) / 255.0f + 0.5f;
        // Twinkles between 0.05 and 0.18.
        const float a =
            std::fabs(std::sin(static_cast<float>((u >> 32) % 628) / 100.0f + 0.9f * t)) * 0.13f +
            0.05f;
        f.fill_circle(p, r, ink.alpha(a));
    }
}

void draw_dust(kit::Frame& f, const MapView& v) {
    for (uint64_t i = 0; i < 128; ++i) {
        // The salt differs from the stars' one, so the two sets of numbers are unrelated.
        const uint64_t w = fx_hash_salted(i, 991);
        const uint32_t pb = static_cast<uint32_t>((w >> 8) & 255);
        // P is both the importance (P / 2) and the jitter j2.
        const uint32_t c = static_cast<uint32_t>(w & 255) | (pb << 8) |
                           (static_cast<uint32_t>((w >> 16) & 255) << 16) |
                           (static_cast<uint32_t>((w >> 24) & 3) << 24);
        // At most 0.5, which keeps the dust at least about 55 units from the centre in the disc.
        const float importance = static_cast<float>(pb) / 255.0f / 2.0f;
        // Dust goes through the same placement and projection as the memories, so it follows the
        // arms and turns with them.
        const auto q = project_point(galaxy_point(c, importance), v);
        const float r = (static_cast<float>((w >> 48) & 255) / 255.0f * 4.0f + 2.5f) *
                        std::clamp(1.0f + q.depth / 700.0f, 0.6f, 1.2f);
        const float n = std::min(1.0f, static_cast<float>((w >> 20) & 255) / 255.0f);
        const float a = 0.024f + 0.03f * static_cast<float>(w >> 56) / 255.0f;
        f.fill_circle({q.x, q.y}, r, rgbf(0.0f, 245.0f - 58.0f * n, 212.0f + 37.0f * n, a));
    }
}

}  // namespace

std::string_view kind_label(common::MemoryKind k) {
    return db::zuvezas::memory_kind_label(k, static_cast<uint8_t>(common::current_ui_language()));
}

const std::vector<ZuvezaNodeView>& ZuvezaGraphProgram::node_list() const {
    // A shared empty list lets the method return a reference when no list is set, so callers need
    // no check of their own.
    static const std::vector<ZuvezaNodeView> kNone;
    return nodes ? *nodes : kNone;
}

const std::vector<ZuvezaEdgeView>& ZuvezaGraphProgram::edge_list() const {
    static const std::vector<ZuvezaEdgeView> kNone;
    return edges ? *edges : kNone;
}

MapView ZuvezaGraphProgram::view(kit::Point centre) const {
    // The slow turn of the whole disc is added to the user's yaw here; the twist by radius comes
    // later, in `project_point`, from the same spin time.
    return MapView{rotate_x, rotate_y + 0.045f * spin_time, spin_time, zoom, centre.x, centre.y};
}

size_t dense_count(const std::vector<ZuvezaNodeView>& nodes) {
    // Strictly above the limit: a memory exactly at `kDenseImportance` is not counted.
    return static_cast<size_t>(std::count_if(
        nodes.begin(), nodes.end(), [](const auto& n) { return n.importance > kDenseImportance; }));
}

float core_base(float zoom) {
    // From 12 at zoom 0.5 to 52.8 at 2.2. Beyond those limits the nodes still spread or close in,
    // but the core keeps its size.
    return 24.0f * std::clamp(zoom, 0.5f, 2.2f);
}

float core_radius(float zoom, size_t dense) {
    // Ten dense memories at zoom 1 give 0.6 x 24 x 1.12, about 16.1 px. From 30 on the growth
    // stops at 36 %.
    return 0.6f * core_base(zoom) *
           (1.0f + 0.012f * static_cast<float>(std::min<size_t>(dense, 30)));
}

// `point` is relative to the canvas, like `centre`. Among the nodes within reach the closest on
// the canvas wins, whatever its depth, and the first in the list on a tie; an empty list gives no
// hit.
std::optional<size_t> pick_map_node(const ZuvezaGraphProgram& p, kit::Point centre,
                                    kit::Point point) {
    const auto& nodes = p.node_list();
    const auto pts = project_graph_node(nodes, p.view(centre));
    std::optional<size_t> best;
    float best_d = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const float d = dist(point, {pts[i].x, pts[i].y});
        // The reach is the radius before depth scaling plus 6 px: 11.7 px at importance 0.5.
        // Written as a negation, the test also rejects a NaN distance.
        if (!(d <= node_base_radius(nodes[i].importance) + 6.0f)) continue;
        if (!best || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

std::pair<bool, size_t> core_contains_point(const ZuvezaGraphProgram& p, kit::Point centre,
                                            kit::Point point) {
    const size_t dense = dense_count(p.node_list());
    // Uses the radius the core is drawn with, plus 4 px, so the click area grows with the zoom and
    // the dense memories.
    return {dist(point, centre) <= core_radius(p.zoom, dense) + 4.0f, dense};
}

std::string zuveza_graph_summary(const ZuvezaGraphProgram& p) {
    const auto& nodes = p.node_list();
    return nodes.empty() ? say(kEmptyGalaxy) : map_counts(nodes.size(), dense_count(nodes));
}

kit::GeometryRef zuveza_graph_draw(const ZuvezaGraphProgram& p, const ZuvezaGraphState&, bool dark,
                                   kit::Rect bounds, std::optional<kit::Point> cursor) {
    const auto& pal = dark ? theme::kDarkPalette : theme::kLightPalette;
    const auto& nodes = p.node_list();
    const auto& edges = p.edge_list();
    kit::Frame f(kit::Size{bounds.width, bounds.height});
    // Stars, glows, dust, the core's 13 shapes, selection, hover and texts, plus the edges
    // groups and two discs per node.
    f.reserve(110 + 3 + 128 + 13 + 2 + 4 + 2 + 32 + 2 * nodes.size());
    const Point centre = f.center();
    const MapView v = p.view(centre);
    const float t = p.spin_time;
    const size_t dense = dense_count(nodes);
    const float k = core_base(p.zoom);
    const float big_r = core_radius(p.zoom, dense);
    const float g = core_pulse(t);

    draw_stars(f, pal.text, t);
    const float glow_r[3] = {150, 240, 330};
    const float glow_a[3] = {0.05f, 0.037f, 0.024f};
    for (int i = 0; i < 3; ++i)
        f.fill_circle(centre, glow_r[i] * p.zoom, kGlowBlue.alpha(glow_a[i]));
    draw_dust(f, v);

    const auto pts = project_graph_node(nodes, v);
    // Edges share one colour and differ only in alpha, so they are grouped by the alpha
    // rounded to a few levels and each group is stroked in one go; the eye cannot tell the
    // rounding and one colour blends the same in any order.
    constexpr int kEdgeLevels = 32;
    constexpr float kEdgeMaxAlpha = 0.5f;
    std::vector<Point> groups[kEdgeLevels];
    for (const auto& e : edges) {
        // The indices refer to the node list; an edge that points past its end is skipped rather
        // than read out of range.
        if (e.source_idx >= pts.size() || e.target_idx >= pts.size()) continue;
        const auto& a = pts[e.source_idx];
        const auto& b = pts[e.target_idx];
        // Weight 0.4 at a mean depth of -100 gives 0.4 x 0.75 = 0.3. That is level 19 of 31, drawn
        // at about 0.306.
        const float alpha =
            static_cast<float>(std::min(std::max(e.weight, 0.05), 0.5)) *
            std::min(std::max(1.0f + (a.depth + b.depth) / 2.0f / 400.0f, 0.25f), 1.0f);
        // The smallest alpha, 0.05 x 0.25 = 0.0125, still rounds to level 1 and not to the
        // invisible level 0.
        const long level = std::lround(alpha / kEdgeMaxAlpha * (kEdgeLevels - 1));
        auto& group = groups[std::clamp<long>(level, 0, kEdgeLevels - 1)];
        // Two points in a row make one segment, so they must be added in pairs.
        group.push_back({a.x, a.y});
        group.push_back({b.x, b.y});
    }
    for (int i = 0; i < kEdgeLevels; ++i) {
        const float alpha = kEdgeMaxAlpha * static_cast<float>(i) / (kEdgeLevels - 1);
        if (!groups[i].empty())
            f.stroke_lines(std::move(groups[i]), kit::Stroke{kGlowBlue.alpha(alpha), 1.0f});
    }

    // Far to near: behind the core from the farthest up, the core, then the nodes in front
    // of it from the core outwards (a larger depth is nearer).
    const auto order = depth_order(pts);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (pts[*it].depth < 0.0f) draw_map_node(f, nodes[*it], t, pts[*it]);
    }
    draw_core(f, centre, k, big_r, g, v);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (pts[*it].depth >= 0.0f) draw_map_node(f, nodes[*it], t, pts[*it]);
    }

    // The selection is an index, so it is checked against the list at hand. Its rings come after
    // the nodes and the core and so stay on top even for a far node.
    if (p.selected && *p.selected < pts.size()) {
        const auto& q = pts[*p.selected];
        const float b = node_base_radius(nodes[*p.selected].importance);
        const float l = 0.5f * std::sin(2.4f * t) + 0.5f;
        f.stroke_circle({q.x, q.y}, b + 5.0f + 2.0f * l, kit::Stroke{kGold.alpha(0.95f), 1.6f});
        f.stroke_circle({q.x, q.y}, b + 10.0f + 3.0f * l, kit::Stroke{kGold.alpha(0.35f), 0.8f});
    }

    const bool inside = cursor && bounds.contains(*cursor);
    if (inside) {
        // The cursor shares the coordinates of `bounds`, while the frame starts at 0, 0.
        const Point local{cursor->x - bounds.x, cursor->y - bounds.y};
        const common::Tr click{"clique para abrir", "click to open", "点击打开"};
        // A node wins over the core, in the same order as for a click, so the hint names what a
        // click would open.
        if (auto hit = pick_map_node(p, centre, local)) {
            const auto& n = nodes[*hit];
            const auto& q = pts[*hit];
            f.stroke_circle({q.x, q.y}, node_base_radius(n.importance) + 4.0f,
                            kit::Stroke{pal.text.alpha(0.85f), 1.2f});
            const std::string head = std::string(kind_label(n.kind)) + " · " +
                                     percent(n.confidence) + " " +
                                     say({"confiança", "confidence", "置信度"}) + " · " +
                                     say({"massa", "mass", "质量"}) + " " + percent(n.importance);
            const std::string tail = "… · " + say(click);
            // The card is as wide as its longer line, within the map; the excerpt gives way
            // so both lines stay inside it.
            const float room = std::max(bounds.width - 16.0f, 40.0f);
            const float inner = room - 16.0f;
            const float tail_w = line_width(tail, kCardText);
            std::string excerpt(text::first_scalars(on_one_line(n.content), 52));
            // On a map 330 px wide `inner` is 298 and the English tail takes 102, which leaves 196
            // px or 32 narrow characters. Cutting by character keeps UTF-8 sequences whole, and
            // the empty check ends the loop when the tail alone is too wide.
            while (!excerpt.empty() && line_width(excerpt, kCardText) + tail_w > inner)
                excerpt =
                    std::string(text::first_scalars(excerpt, text::count_scalars(excerpt) - 1));
            std::string shown_head = head;
            while (!shown_head.empty() && line_width(shown_head, kCardText) > inner)
                shown_head = std::string(
                    text::first_scalars(shown_head, text::count_scalars(shown_head) - 1));
            const std::string body = excerpt + tail;
            const float w = std::min(
                room,
                std::max(line_width(shown_head, kCardText), line_width(body, kCardText)) + 16.0f);
            // 14 px right of the node, moved left to stay 8 px from the right edge. The outer
            // `max` comes last, so the left margin wins when both cannot be kept.
            const float x = std::max(std::min(q.x + 14.0f, bounds.width - w - 8.0f), 8.0f);
            const float y = std::max(q.y - 46.0f, 8.0f);
            f.fill_rect(kit::Rect{x, y, w, 40.0f}, rgbf(3, 8, 7, 0.88f));
            text_at(f, shown_head, x + 8.0f, y + 14.0f, kCardText, kGold.alpha(0.95f),
                    kit::FontWeight::Medium);
            text_at(f, body, x + 8.0f, y + 29.0f, kCardText, pal.text_muted);
        } else if (core_contains_point(p, centre, local).first) {
            const std::string line =
                say({"NÚCLEO", "CORE", "核心"}) + " · " + std::to_string(dense) + " " +
                say({"memórias densas", "dense memories", "密集记忆"}) + " · " + say(click);
            text_at(f, line, centre.x + big_r + 10.0f, centre.y - 4.0f, 10.0f, kGold.alpha(0.95f),
                    kit::FontWeight::Medium);
        }
    }

    // The texts are painted last, over whatever the map has there.
    if (nodes.empty())
        text_at(f, say(kEmptyGalaxy), centre.x - 150.0f, centre.y - 24.0f, 10.0f, pal.text_soft);
    text_at(f,
            map_counts(nodes.size(), dense) + " · " +
                say({"CLIQUE numa estrela ou no buraco negro · arraste gira · roda = zoom",
                     "CLICK a star or the black hole · drag rotates · wheel zooms",
                     "点击星星或黑洞 · 拖动旋转 · 滚轮缩放"}),
            12.0f, 20.0f, 10.0f, pal.text_soft);
    return std::move(f).into_geometry();
}

kit::CanvasStatus<memory::ZuvezaPanelMessage> zuveza_graph_update(
    const ZuvezaGraphProgram& p, ZuvezaGraphState& st, const kit::CanvasEvent& event,
    kit::Rect bounds, std::optional<kit::Point> cursor) {
    using Type = kit::CanvasEvent::Type;
    using Status = kit::CanvasStatus<memory::ZuvezaPanelMessage>;
    const bool inside = cursor && bounds.contains(*cursor);
    // Outside the canvas this is just 0, 0, so the cases below check `inside` before they use it.
    const Point local = inside ? Point{cursor->x - bounds.x, cursor->y - bounds.y} : Point{};
    const Point centre{bounds.width / 2.0f, bounds.height / 2.0f};
    switch (event.type) {
        case Type::Pressed:
            if (event.button != kit::MouseButton::Left || !inside) return {};
            // The press alone sends no message: whether it is a click or a drag is settled by the
            // moves and the release that follow.
            st.pressed = true;
            st.last_position = local;
            st.press_origin = local;
            st.dragging = false;
            return Status{true, std::nullopt};
        case Type::Moved: {
            // Moves outside leave the state alone. If the button is still held when the pointer
            // comes back, the next step is measured from the last position inside.
            if (!st.pressed || !inside) return {};
            if (!st.dragging) {
                const Point ref = st.press_origin.value_or(st.last_position);
                // The limit is on the sum of both axes: 3 and 1 px is still a click, 3 and 2 px
                // starts a drag.
                if (std::fabs(local.x - ref.x) + std::fabs(local.y - ref.y) <= 4.0f) {
                    // Following the pointer here lets the drag start with a small step instead of
                    // a jump from the press origin.
                    st.last_position = local;
                    return Status{true, std::nullopt};
                }
                // Stays set until the release, so a drag that returns to its origin does not end
                // as a click.
                st.dragging = true;
            }
            const float dx = local.x - st.last_position.x, dy = local.y - st.last_position.y;
            st.last_position = local;
            return Status{true, memory::ZuvezaPanelMessage{zm::GraphDragged{dx, dy}}};
        }
        case Type::Released: {
            if (event.button != kit::MouseButton::Left) return {};
            const bool held = st.pressed;
            const auto origin = st.press_origin;
            // The press is cleared before anything is decided and without asking for `inside`, so
            // letting go outside the canvas also ends it.
            st.pressed = false;
            st.press_origin.reset();
            // A release whose press did not start on this canvas is not a click.
            if (!held) {
                st.dragging = false;
                return {};
            }
            if (st.dragging) {
                st.dragging = false;
                return Status{true, std::nullopt};
            }
            // A press that ends outside without a drag counts at the place where it began.
            const Point at = inside ? local : origin.value_or(st.last_position);
            // Node, then core, then empty space, which clears the selection.
            if (auto hit = pick_map_node(p, centre, at))
                return Status{true, memory::ZuvezaPanelMessage{zm::NodeClicked{*hit}}};
            if (core_contains_point(p, centre, at).first)
                return Status{true, memory::ZuvezaPanelMessage{zm::CoreClicked{}}};
            return Status{true, memory::ZuvezaPanelMessage{zm::ClearSelection{}}};
        }
        case Type::Wheel: {
            if (!inside) return {};
            // One line of the wheel counts as much as 40 px of smooth scrolling.
            const float factor = event.wheel.unit == kit::WheelDelta::Unit::Lines ? 0.12f : 0.003f;
            return Status{true,
                          memory::ZuvezaPanelMessage{zm::GraphZoomed{event.wheel.y * factor}}};
        }
    }
    return {};
}

kit::Interaction zuveza_graph_interaction(const ZuvezaGraphProgram& p, const ZuvezaGraphState& st,
                                          kit::Rect bounds, std::optional<kit::Point> cursor) {
    // Comes first, so the closed hand stays while the button is held, even outside the canvas.
    if (st.pressed) return kit::Interaction::Grabbing;
    if (!cursor || !bounds.contains(*cursor)) return kit::Interaction::Idle;
    const Point local{cursor->x - bounds.x, cursor->y - bounds.y};
    const Point centre{bounds.width / 2.0f, bounds.height / 2.0f};
    // The same two tests as for a click, so the pointing hand appears where a click opens
    // something.
    if (pick_map_node(p, centre, local) || core_contains_point(p, centre, local).first)
        return kit::Interaction::Pointer;
    return kit::Interaction::Grab;
}

namespace {

class GraphCanvas final : public kit::CanvasProgram<memory::ZuvezaPanelMessage> {
  public:
    explicit GraphCanvas(ZuvezaGraphProgram p) : p_(std::move(p)) {}

    std::vector<kit::GeometryRef> draw(std::any& state, const kit::Theme& theme, kit::Rect bounds,
                                       std::optional<kit::Point> cursor) const override {
        return {
            zuveza_graph_draw(p_, of(state), theme::palette_for(theme).is_dark, bounds, cursor)};
    }
    kit::CanvasStatus<memory::ZuvezaPanelMessage> update(
        std::any& state, const kit::CanvasEvent& event, kit::Rect bounds,
        std::optional<kit::Point> cursor) const override {
        return zuveza_graph_update(p_, of(state), event, bounds, cursor);
    }
    kit::Interaction interaction(const std::any& state, kit::Rect bounds,
                                 std::optional<kit::Point> cursor) const override {
        // The state is const here and cannot be set up, so a missing one reads as a fresh state
        // with nothing pressed.
        const auto* st = std::any_cast<ZuvezaGraphState>(&state);
        return zuveza_graph_interaction(p_, st ? *st : ZuvezaGraphState{}, bounds, cursor);
    }

  private:
    // Gives the canvas's own state, replacing an empty or foreign one with a fresh
    // `ZuvezaGraphState`. Whichever of `draw` and `update` runs first sets it up, and the
    // reference points into `state`.
    static ZuvezaGraphState& of(std::any& state) {
        if (!state.has_value() || state.type() != typeid(ZuvezaGraphState))
            state = ZuvezaGraphState{};
        return *std::any_cast<ZuvezaGraphState>(&state);
    }
    ZuvezaGraphProgram p_;
};

}  // namespace

kit::Element<memory::ZuvezaPanelMessage> zuveza_graph_canvas(ZuvezaGraphProgram program) {
    // Taken before the program is moved into the canvas below; afterwards its lists may be gone.
    std::string name = zuveza_graph_summary(program);
    return kit::canvas<memory::ZuvezaPanelMessage>(
               std::make_shared<const GraphCanvas>(std::move(program)))
        .name(std::move(name));
}

}  // namespace tarnvik::ui::memory
