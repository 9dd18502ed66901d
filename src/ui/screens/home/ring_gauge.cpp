/*
 * Works out where everything on the ring sits at one moment, then paints it. `ring_geometry` turns
 * the value, the clock and the canvas size into positions, angles and the figure's text;
 * `draw_ring_gauge` asks for them and paints from back to front: track, arc, dot, texts.
 * `RingProgram` fits that to the canvas interface and `ring_gauge_view` puts it in a square
 * element. Nothing is kept between frames, so the ring moves when the caller passes a new clock
 * value.
 */
#include "ui/screens/home/ring_gauge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/text/text.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"

namespace tarnvik::ui::home {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr kit::Color kMint = kit::Color::rgb8(0, 245, 212);
constexpr kit::Color kBlue = kit::Color::rgb8(0, 187, 249);
constexpr float kTrackDash = 2;  // px drawn, then
constexpr float kTrackGap = 7;   // px left empty

kit::Point on_ring(const RingGeometry& g, float angle) {
    return {g.center.x + g.radius * std::cos(angle), g.center.y + g.radius * std::sin(angle)};
}

// An arc as a polyline of about one point per 2 px of length.
std::vector<kit::Point> arc(const RingGeometry& g, float from, float to) {
    const float length = g.radius * std::fabs(to - from);
    // Half a turn at radius 82 is about 257.6 px, so 128 segments; a very short arc still gets
    // two.
    const int steps = std::max(2, static_cast<int>(length / 2.0f));
    std::vector<kit::Point> pts;
    pts.reserve(static_cast<size_t>(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        pts.push_back(
            on_ring(g, from + (to - from) * static_cast<float>(i) / static_cast<float>(steps)));
    }
    return pts;
}

// The value is not clamped here as it is for the sweep: 1.2 fills the ring once but reads "120".
std::string percent_text(float value) {
    const double v = std::round(static_cast<double>(value) * 100.0);
    if (!(v > 0.0)) return "0";  // negative results and NaN
    // Converting a double beyond the integer's range is undefined, so large and infinite values
    // are capped before the cast.
    if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::to_string(std::numeric_limits<uint32_t>::max());
    return std::to_string(static_cast<uint32_t>(v));
}

kit::Font face(fonts::EmbeddedFont latin, kit::FontWeight w) {
    return common::current_ui_language() == common::UiLanguage::Zh
               ? fonts::font(fonts::EmbeddedFont::NotoSansCjkSc, w)
               : fonts::font(latin, w);
}

class RingProgram : public kit::CanvasProgram<home::CathedralCommandMessage> {
  public:
    explicit RingProgram(RingGauge g) : g_(g) {}
    std::vector<kit::GeometryRef> draw(std::any&, const kit::Theme& theme, kit::Rect bounds,
                                       std::optional<kit::Point>) const override {
        kit::Frame f({bounds.width, bounds.height});
        draw_ring_gauge(g_, f, theme::palette_for(theme));
        return {std::move(f).into_geometry()};
    }

  private:
    RingGauge g_;
};

}  // namespace

RingGeometry ring_geometry(const RingGauge& in, kit::Size size) {
    RingGeometry g;
    g.center = {size.width / 2, size.height / 2};
    // The 18 px margin holds what reaches past the circle: half of the 16 px glow stroke (8 px)
    // and the dot's glow (at most 10 px). A 200 px square gives a radius of 82.
    g.radius = std::min(size.width, size.height) / 2 - 18;
    g.start = -kPi / 2;
    g.sweep = 2 * kPi * std::clamp(in.value, 0.0f, 1.0f);
    // 0.3 rad is a value of about 0.048; shorter arcs stay mint to the end.
    g.tail = g.sweep > 0.3f;
    g.tail_start = g.start + 0.72f * g.sweep;
    // One turn takes 2 pi / 0.9, about 7 s, and starts at 12 o'clock.
    const float a = std::fmod(0.9f * in.t, 2 * kPi) - kPi / 2;
    g.dot = on_ring(g, a);
    // Swings between 0 and 1 every 1.8 s, so the dot's radius runs from 3 to 4.5 px and its glow
    // from 7 to 10.
    g.pulse = 0.5f + 0.5f * std::sin(2 * kPi * in.t / 1.8f);
    g.dot_radius = 3 + 1.5f * g.pulse;
    g.glow_radius = 7 + 3 * g.pulse;
    g.figure = in.checking ? "…" : percent_text(in.value);
    g.figure_center = {g.center.x, g.center.y - 8};
    g.label_center = {g.center.x, g.center.y + 24};
    return g;
}

void draw_ring_gauge(const RingGauge& in, kit::Frame& f, const theme::ThemePalette& pal) {
    const RingGeometry g = ring_geometry(in, f.size());
    // Track: the dash pattern [2, 7] along the circle from angle 0, cut square at the ends
    // so that each dash is a 2 px tick; the last one stops where the circle closes.
    const float circumference = 2 * kPi * g.radius;
    for (float from = 0; from < circumference; from += kTrackDash + kTrackGap) {
        const float to = std::min(from + kTrackDash, circumference);
        f.stroke_line(on_ring(g, from / g.radius), on_ring(g, to / g.radius),
                      {pal.hairline, 4, kit::LineCap::Butt});
    }
    if (g.sweep > 0) {
        auto pts = arc(g, g.start, g.start + g.sweep);
        // The wide translucent stroke goes first and needs its own copy of the points; the narrow
        // one drawn over it can take them.
        f.stroke_polyline(pts, false, {kMint.alpha(0.18f), 16});
        f.stroke_polyline(std::move(pts), false, {kMint, 7});
        if (g.tail) f.stroke_polyline(arc(g, g.tail_start, g.start + g.sweep), false, {kBlue, 7});
    }
    f.fill_circle(g.dot, g.dot_radius, kMint.alpha(0.9f));
    f.fill_circle(g.dot, g.glow_radius, kMint.alpha(0.15f));
    // Texts are placed by their top-left corner: centre them by an estimate of their width.
    const auto centred = [&](std::string text, kit::Point c, float size, kit::Font font,
                             kit::Color color) {
        // The text counts 0.55 em per character, not per byte: "43" at 46 px is taken as 50.6 px
        // wide and starts 25.3 px left of the centre.
        const float width = static_cast<float>(text::count_scalars(text)) * size * 0.55f;
        f.fill_text({std::move(text), {c.x - width / 2, c.y - size * 0.6f}, size, color, font});
    };
    centred(g.figure, g.figure_center, 46,
            face(fonts::EmbeddedFont::HankenGrotesk, kit::FontWeight::Bold), pal.text);
    centred(std::string(common::tr({"SOBERANIA", "SOVEREIGNTY", "主权"})), g.label_center, 10,
            face(fonts::EmbeddedFont::JetBrainsMono, kit::FontWeight::Regular), pal.text_soft);
}

kit::Element<home::CathedralCommandMessage> ring_gauge_view(const RingGauge& g, float px) {
    return kit::canvas<home::CathedralCommandMessage>(std::make_shared<RingProgram>(g))
        .width(kit::Fixed(px))
        .height(kit::Fixed(px));
}

}  // namespace tarnvik::ui::home
