#pragma once
// Colours and linear gradients: four floats in 0..1 per colour, as the style records and the
// canvas take them. A gradient holds up to eight stops kept sorted by offset.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnvik::ui::kit {

struct Color {
    float r = 0, g = 0, b = 0, a = 0;

    static constexpr Color rgb8(uint8_t r, uint8_t g, uint8_t b, float a = 1.0f) {
        return Color{r / 255.0f, g / 255.0f, b / 255.0f, a};
    }
    static constexpr Color transparent() { return Color{0, 0, 0, 0}; }

    // The same colour with its alpha replaced.
    constexpr Color alpha(float a_) const { return Color{r, g, b, a_}; }
    // The same colour with its alpha multiplied.
    constexpr Color scale_alpha(float f) const { return Color{r, g, b, a * f}; }

    constexpr bool operator==(const Color&) const = default;
};

struct ColorStop {
    float offset = 0;
    Color color;
    constexpr bool operator==(const ColorStop&) const = default;
};

// A linear gradient across a rectangle. The angle is in radians: 0 runs from the bottom
// edge to the top edge, pi/2 from left to right; the start and end points lie where the
// direction through the centre leaves the rectangle.
class LinearGradient {
  public:
    static constexpr int kMaxStops = 8;

    constexpr explicit LinearGradient(float angle = 0) : angle_(angle) {}

    // Adds a stop; one with an offset outside 0..1 or not finite is dropped, and so is a
    // ninth. Stops stay sorted by offset (equal offsets keep their order).
    LinearGradient& add_stop(float offset, Color color);

    float angle() const { return angle_; }
    int stop_count() const { return count_; }
    const ColorStop& stop(int i) const { return stops_[static_cast<size_t>(i)]; }

    bool operator==(const LinearGradient& o) const;

  private:
    float angle_ = 0;
    std::array<ColorStop, kMaxStops> stops_{};
    int count_ = 0;
};

}  // namespace tarnvik::ui::kit
