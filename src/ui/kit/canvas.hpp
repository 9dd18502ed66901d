#pragma once
// The 2D canvas: a program draws filled and stroked shapes and texts into frames; a frame
// becomes immutable geometry that the host paints (and keeps rasterised until the geometry
// changes). A `Cache` keeps one geometry until the size changes or it is cleared, so a
// static layer is built once and replayed on every frame.
#include <any>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/kit/appearance.hpp"
#include "ui/kit/element.hpp"

namespace tarnvik::ui::kit {

using Paint = std::variant<Color, LinearGradient>;

// How an open stroke ends: a half disc beyond each end, or cut square at the end itself.
enum class LineCap : uint8_t { Round, Butt };

struct Stroke {
    Color color;
    float width = 1;
    LineCap cap = LineCap::Round;
};

struct CanvasText {
    std::string content;
    Point position;  // top-left of the first line
    float size = 12;
    Color color;
    Font font;
};

namespace canvas_cmd {
struct FillRect {
    Rect rect;
    Paint paint;
};
struct FillCircle {
    Point center;
    float radius;
    Paint paint;
};
struct StrokeCircle {
    Point center;
    float radius;
    Stroke stroke;
};
struct Polyline {
    std::vector<Point> points;
    bool closed;
    Stroke stroke;
};
// Separate segments with one pen: `ends` holds each segment's two ends in turn.
struct Lines {
    std::vector<Point> ends;
    Stroke stroke;
};
struct Text {
    CanvasText text;
};
}  // namespace canvas_cmd

using CanvasCommand =
    std::variant<canvas_cmd::FillRect, canvas_cmd::FillCircle, canvas_cmd::StrokeCircle,
                 canvas_cmd::Polyline, canvas_cmd::Lines, canvas_cmd::Text>;

// Immutable drawing of one frame, for the size it was drawn at.
struct Geometry {
    Size size;
    std::vector<CanvasCommand> commands;
};
using GeometryRef = std::shared_ptr<const Geometry>;

class Frame {
  public:
    explicit Frame(Size size) : size_(size) {}
    Size size() const { return size_; }
    Point center() const { return {size_.width / 2, size_.height / 2}; }

    void fill_rect(Rect r, Paint p);
    void fill_circle(Point c, float radius, Paint p);
    void stroke_circle(Point c, float radius, Stroke s);
    void stroke_line(Point a, Point b, Stroke s);
    void stroke_polyline(std::vector<Point> points, bool closed, Stroke s);
    // Many segments in one pen, painted in one go; `ends` pairs up (a odd tail is dropped).
    void stroke_lines(std::vector<Point> ends, Stroke s);
    void fill_text(CanvasText t);

    // Room for `n` commands, for programs that know how much they draw.
    void reserve(size_t n) { commands_.reserve(n); }
    size_t command_count() const { return commands_.size(); }
    const std::vector<CanvasCommand>& commands() const { return commands_; }
    GeometryRef into_geometry() &&;

  private:
    Size size_;
    std::vector<CanvasCommand> commands_;
};

// One cached geometry. Copies share the cache. GUI thread only.
class Cache {
  public:
    Cache();
    // The cached geometry when it was drawn for `size`; otherwise runs `draw` on a fresh
    // frame of that size and keeps the result.
    template <class F>
    GeometryRef draw(Size size, F&& draw_fn) {
        if (auto g = cached(size)) return g;
        Frame f(size);
        draw_fn(f);
        return store(std::move(f).into_geometry());
    }
    void clear();
    bool is_empty() const;
    // How often the cache was filled; for tests.
    uint64_t fills() const;

  private:
    GeometryRef cached(Size size) const;
    GeometryRef store(GeometryRef g);
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

enum class MouseButton : uint8_t { Left, Right, Middle, Other };

struct WheelDelta {
    enum class Unit : uint8_t { Lines, Pixels };
    Unit unit = Unit::Lines;
    float x = 0, y = 0;
};

struct CanvasEvent {
    enum class Type : uint8_t { Pressed, Released, Moved, Wheel };
    Type type = Type::Moved;
    MouseButton button = MouseButton::Left;
    Point position;  // canvas-local
    WheelDelta wheel;
};

struct CanvasStatusAny {
    bool captured = false;
    AnyMessage message;
};

// The erased program; the host keeps a per-widget `state` that survives re-renders while a
// canvas stays at its place in the tree. Bounds are canvas-local (x = y = 0).
class CanvasProgramBase {
  public:
    virtual ~CanvasProgramBase() = default;
    virtual std::vector<GeometryRef> draw(std::any& state, const Theme& theme, Rect bounds,
                                          std::optional<Point> cursor) const = 0;
    virtual CanvasStatusAny update_any(std::any& state, const CanvasEvent& event, Rect bounds,
                                       std::optional<Point> cursor) const {
        return {};
    }
    virtual Interaction interaction(const std::any& state, Rect bounds,
                                    std::optional<Point> cursor) const {
        return Interaction::Idle;
    }
    // A canvas that moves on its own (a spin) animates from its widget state, between
    // renders and without messages: while `animation_frame` gives an interval, the widget
    // calls `advance` that often and repaints. Only what changes the program's state goes
    // through a message.
    virtual std::optional<std::chrono::milliseconds> animation_frame(const std::any& state) const {
        return std::nullopt;
    }
    virtual void advance(std::any& state, std::chrono::steady_clock::time_point now) const {}
};

template <class M>
struct CanvasStatus {
    bool captured = false;
    std::optional<M> message;
};

template <class M>
class CanvasProgram : public CanvasProgramBase {
  public:
    virtual CanvasStatus<M> update(std::any& state, const CanvasEvent& event, Rect bounds,
                                   std::optional<Point> cursor) const {
        return {};
    }
    CanvasStatusAny update_any(std::any& state, const CanvasEvent& event, Rect bounds,
                               std::optional<Point> cursor) const final {
        auto s = update(state, event, bounds, cursor);
        CanvasStatusAny out;
        out.captured = s.captured;
        if (s.message) out.message = AnyMessage::of(std::move(*s.message));
        return out;
    }
};

template <class M>
Element<M> canvas(std::shared_ptr<const CanvasProgram<M>> program) {
    auto n = make_node(Kind::Canvas);
    n->as<CanvasProps>().program = std::move(program);
    return Element<M>(std::move(n));
}

}  // namespace tarnvik::ui::kit
