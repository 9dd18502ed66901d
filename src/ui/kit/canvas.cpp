/*
 * Records drawing calls as a command list and keeps finished drawings for reuse. A `Frame`
 * collects commands in call order, `into_geometry` turns them into shared geometry, and `Cache`
 * holds the latest one behind a pointer that its copies share.
 */
#include "ui/kit/canvas.hpp"

namespace tarnvik::ui::kit {

void Frame::fill_rect(Rect r, Paint p) {
    commands_.emplace_back(canvas_cmd::FillRect{r, std::move(p)});
}
void Frame::fill_circle(Point c, float radius, Paint p) {
    commands_.emplace_back(canvas_cmd::FillCircle{c, radius, std::move(p)});
}
void Frame::stroke_circle(Point c, float radius, Stroke s) {
    commands_.emplace_back(canvas_cmd::StrokeCircle{c, radius, s});
}
void Frame::stroke_line(Point a, Point b, Stroke s) {
    commands_.emplace_back(canvas_cmd::Polyline{{a, b}, false, s});
}
void Frame::stroke_polyline(std::vector<Point> points, bool closed, Stroke s) {
    commands_.emplace_back(canvas_cmd::Polyline{std::move(points), closed, s});
}
void Frame::stroke_lines(std::vector<Point> ends, Stroke s) {
    // Five points lose the last and leave two segments; a single point leaves nothing, and no
    // command is recorded.
    if (ends.size() % 2 != 0) ends.pop_back();
    if (ends.empty()) return;
    commands_.emplace_back(canvas_cmd::Lines{std::move(ends), s});
}
void Frame::fill_text(CanvasText t) {
    commands_.emplace_back(canvas_cmd::Text{std::move(t)});
}

// Moves the commands out, so the frame is spent afterwards; hence the rvalue qualifier.
GeometryRef Frame::into_geometry() && {
    auto g = std::make_shared<Geometry>();
    g->size = size_;
    g->commands = std::move(commands_);
    return g;
}

struct Cache::Impl {
    GeometryRef geometry;
    uint64_t fills = 0;
};

Cache::Cache() : impl_(std::make_shared<Impl>()) {}

// Geometry already handed out lives on through its own reference, and the fill count is kept.
void Cache::clear() {
    impl_->geometry.reset();
}
bool Cache::is_empty() const {
    return impl_->geometry == nullptr;
}
uint64_t Cache::fills() const {
    return impl_->fills;
}

GeometryRef Cache::cached(Size size) const {
    if (impl_->geometry && impl_->geometry->size == size) return impl_->geometry;
    return nullptr;
}

GeometryRef Cache::store(GeometryRef g) {
    impl_->geometry = g;
    ++impl_->fills;
    return g;
}

}  // namespace tarnvik::ui::kit
