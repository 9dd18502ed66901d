// bench_memory_map: paints the memory map canvas offscreen at 1440 x 420, first with 2,000
// memories of mixed kinds and importances and 8,000 edges, then empty, each for 600 frames
// with the spin time advancing and the pointer moving over the map. A frame is a render of
// a new program (drawn at once), the pointer move, and the paint into an image. Ends with
// key=value lines: frame_p50_ms, frame_p99_ms, frame_max_ms, empty_frame_p50_ms,
// empty_frame_p99_ms, ratio (frame p50 / empty p50), nodes, edges. The goal is frame_p99_ms < 16.
// --nodes N and
// --edges N change the full map, --frames N the frames of each run.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "envstore/envstore.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/graph_canvas.hpp"
#include "ui/theme/palette.hpp"

namespace {

using namespace tarnvik;
namespace zp = ui::memory;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1440, kHeight = 420;
// Not a constant because --frames changes it; main does so before either run, so both maps get the
// same number of frames.
int kFrames = 600;

// The lists are shared and constant, so the program made for each frame can refer to them without
// copying thousands of nodes and edges.
struct Galaxy {
    std::shared_ptr<const std::vector<ui::common::ZuvezaNodeView>> nodes;
    std::shared_ptr<const std::vector<ui::common::ZuvezaEdgeView>> edges;
};

// The seed is fixed and values are drawn with plain remainders, so the same counts give the same
// map on every run. Adding, removing or reordering a draw changes the whole map and makes new
// figures hard to compare with old ones.
Galaxy make_galaxy(size_t count, size_t edge_count) {
    using db::zuvezas::MemoryKind;
    std::mt19937_64 rng(20261216);
    const MemoryKind kinds[] = {MemoryKind::Episode, MemoryKind::Fact, MemoryKind::Preference,
                                MemoryKind::Decision, MemoryKind::Task};
    std::vector<db::zuvezas::ZuvezaMemory> memories(count);
    for (size_t i = 0; i < count; ++i) {
        memories[i].id = "memory-" + std::to_string(i);
        memories[i].session_id = "session-" + std::to_string(rng() % 40);
        memories[i].content = "memória de teste número " + std::to_string(i) +
                              " com um texto longo o bastante para o balão do mapa";
        memories[i].memory_kind = kinds[rng() % 5];
        // Steps of a thousandth from 0.000 to 1.000, both ends included.
        memories[i].confidence = static_cast<double>(rng() % 1001) / 1000.0;
    }
    std::vector<zp::StoredEdge> stored;
    std::unordered_map<std::string, int64_t> degrees;
    int64_t max_degree = 1;
    // Both ends are drawn at random and a pair with equal ends is drawn again, so edges need at
    // least two memories. The same pair may come up more than once.
    while (stored.size() < edge_count) {
        const size_t a = rng() % count, b = rng() % count;
        if (a == b) continue;
        // Weights run from 0.800 to 0.999.
        stored.push_back(
            {memories[a].id, memories[b].id, 0.8 + static_cast<double>(rng() % 200) / 1000.0});
        // Each edge counts for both of its ends, so 8000 edges over 2000 memories give a mean
        // degree of 8. The maximum starts at 1 and so is never 0, even without edges.
        max_degree = std::max(max_degree, ++degrees[memories[a].id]);
        max_degree = std::max(max_degree, ++degrees[memories[b].id]);
    }
    std::sort(stored.begin(), stored.end(),
              [](const auto& x, const auto& y) { return x.weight > y.weight; });
    auto nodes = zp::map_node_views(memories, degrees, static_cast<float>(max_degree));
    // Maps each id to its place in `nodes`, so it can only be built once map_node_views has fixed
    // the order. map_edge_views uses it to resolve the ids stored in the edges.
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].id, i);
    auto edges = zp::map_edge_views(stored, index);
    return {std::make_shared<const std::vector<ui::common::ZuvezaNodeView>>(std::move(nodes)),
            std::make_shared<const std::vector<ui::common::ZuvezaEdgeView>>(std::move(edges))};
}

// Takes a copy because it sorts. For 600 frames, p = 0.99 picks index 594, which leaves five
// slower frames above it, and 0.5 picks index 300. The min covers p = 1. The list must not be
// empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

// Frame times in milliseconds.
std::vector<double> run(const Galaxy& g) {
    // One host serves all frames of a run, so each render after the first updates an existing
    // canvas, and the cost of the first setup falls in the warm-up.
    ui::kit::qt::Host host(ui::theme::build_app_theme(true));
    std::vector<double> times;
    times.reserve(kFrames);
    QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (int f = -30; f < kFrames; ++f) {  // 30 frames to warm up
        zp::ZuvezaGraphProgram p;
        p.nodes = g.nodes;
        p.edges = g.edges;
        p.selected = g.nodes->empty() ? std::nullopt : std::optional<size_t>(7);
        p.rotate_x = 0.3f;
        p.rotate_y = 0.6f;
        p.zoom = 1.0f;
        // Starts at 0 in the warm-up and grows by 1/30 a frame, so the first frame that counts has
        // 1.0. A changing value gives every frame a different picture to draw.
        p.spin_time = static_cast<float>(f + 30) / 30.0f;
        // The clock starts after the program's fields are filled in, so it covers the render, the
        // pointer move, clearing the image and the paint.
        const auto start = Clock::now();
        host.render(
            zp::zuveza_graph_canvas(p).id("map").width(ui::kit::Fill).height(ui::kit::Fill));
        // Needed once, before the pointer position and the paint rely on the canvas having its
        // size.
        if (f == -30) ui::kit::qt::grab(host, kWidth, kHeight);  // lays the canvas out
        // Looked up again after every render, so no widget pointer is kept from one frame to the
        // next.
        QWidget* canvas = ui::kit::qt::widget_for_id(host, "map");
        // The pointer swings between 420 and 1020 across and 130 and 290 down, so it stays inside
        // the 1440 x 420 map. The two different rates keep it from going back and forth along one
        // line.
        const QPointF at(kWidth / 2.0 + 300.0 * std::sin(f * 0.05),
                         kHeight / 2.0 + 80.0 * std::cos(f * 0.07));
        QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent handles the move before it returns, so its cost falls inside this frame; a
        // posted event would wait for an event loop, and none runs here.
        QApplication::sendEvent(canvas, &move);
        // The image is reused, so it is cleared to keep the previous frame from showing through.
        target.fill(Qt::transparent);
        canvas->render(&target);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (f >= 0) times.push_back(ms);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. A platform already
    // set by the user is left alone.
    envstore::set_if_unset("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    size_t nodes = 2000, edges = 8000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--nodes") nodes = std::stoul(argv[i + 1]);
        if (std::string(argv[i]) == "--edges") edges = std::stoul(argv[i + 1]);
        // At least one frame, because percentile and max_element below need a list that is not
        // empty.
        if (std::string(argv[i]) == "--frames") kFrames = std::max(1, std::stoi(argv[i + 1]));
    }
    const Galaxy full = make_galaxy(nodes, edges);
    const Galaxy empty{std::make_shared<const std::vector<ui::common::ZuvezaNodeView>>(),
                       std::make_shared<const std::vector<ui::common::ZuvezaEdgeView>>()};
    const auto frames = run(full);
    const auto empty_frames = run(empty);
    const double p50 = percentile(frames, 0.5), p99 = percentile(frames, 0.99);
    const double e50 = percentile(empty_frames, 0.5), e99 = percentile(empty_frames, 0.99);
    std::printf("memory map %dx%d, %d frames each\n", kWidth, kHeight, kFrames);
    const double worst = *std::max_element(frames.begin(), frames.end());
    std::printf("frame_p50_ms=%.3f\nframe_p99_ms=%.3f\nframe_max_ms=%.3f\n", p50, p99, worst);
    std::printf("empty_frame_p50_ms=%.3f\n", e50);
    // The ratio shows what the nodes and edges add over an empty canvas: 6 ms against 2 ms prints
    // 3.00. The counts come from the finished lists and not from the flags, so they tell what was
    // really handed to the canvas.
    std::printf("empty_frame_p99_ms=%.3f\nratio=%.2f\nnodes=%zu\nedges=%zu\n", e99,
                e50 > 0 ? p50 / e50 : 0.0, full.nodes->size(), full.edges->size());
    return 0;
}
