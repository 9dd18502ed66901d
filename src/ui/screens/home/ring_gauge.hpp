#pragma once
// The sovereignty ring of the Home screen: a dashed track, a mint arc as long as the index
// (its last 28 % blue once it is long enough), a pulsing dot circling the ring, the index in
// percent in the middle and the word for sovereignty under it. Everything is derived from
// the value, the animation clock and the frame size, so a redraw without a tick shows the
// same frame.
#include <string>

#include "ui/kit/canvas.hpp"
#include "ui/screens/home/message.hpp"
#include "ui/theme/look.hpp"

namespace tarnvik::ui::home {

struct RingGauge {
    float value = 0;  // nominally 0..1
    float t = 0;      // animation clock, seconds
    bool checking = false;
};

// Angles in radians, clockwise from the positive x axis (screen y grows downwards).
struct RingGeometry {
    kit::Point center;
    float radius = 0;
    float start = 0;  // -pi/2: 12 o'clock
    float sweep = 0;  // 2 pi x value clamped to 0..1
    bool tail = false;
    float tail_start = 0;
    kit::Point dot;
    float pulse = 0;
    float dot_radius = 0;
    float glow_radius = 0;
    std::string figure;  // the percent, or "…" while checking
    kit::Point figure_center;
    kit::Point label_center;
};

RingGeometry ring_geometry(const RingGauge& g, kit::Size size);

// Draws one frame of `size` into `frame`.
void draw_ring_gauge(const RingGauge& g, kit::Frame& frame, const theme::ThemePalette& pal);

// The gauge as a canvas element of `px` x `px`.
kit::Element<home::CathedralCommandMessage> ring_gauge_view(const RingGauge& g, float px);

}  // namespace tarnvik::ui::home
