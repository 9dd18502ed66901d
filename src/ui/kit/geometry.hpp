#pragma once
// Sizes and positions in logical pixels, lengths, padding and alignment of the view tree.
#include <cstdint>

namespace tarnvik::ui::kit {

struct Point {
    float x = 0, y = 0;
    constexpr bool operator==(const Point&) const = default;
};

struct Vector {
    float x = 0, y = 0;
    constexpr bool operator==(const Vector&) const = default;
};

struct Size {
    float width = 0, height = 0;
    constexpr bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    constexpr bool contains(Point p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    constexpr Point center() const { return {x + width / 2, y + height / 2}; }
    constexpr bool operator==(const Rect&) const = default;
};

// How much room an element takes along one axis: all that is left (shared with other
// Fill siblings by their portions), as little as its content needs, or a fixed count.
struct Length {
    enum class Kind : uint8_t { Shrink, Fill, FillPortion, Fixed };
    Kind kind = Kind::Shrink;
    float value = 0;  // the portion, or the pixels

    constexpr bool operator==(const Length&) const = default;
    constexpr bool is_fill() const { return kind == Kind::Fill || kind == Kind::FillPortion; }
    // The stretch factor of a fill length (1 for Fill), 0 for the others.
    constexpr int portion() const {
        return kind == Kind::Fill ? 1 : kind == Kind::FillPortion ? static_cast<int>(value) : 0;
    }
};

// How an image fills its box. Declared before the `Fill` length so its enumerator does
// not shadow it.
enum class ContentFit : uint8_t { Contain, Cover, Fill, None };

inline constexpr Length Shrink{Length::Kind::Shrink, 0};
inline constexpr Length Fill{Length::Kind::Fill, 1};
constexpr Length FillPortion(uint16_t n) {
    return Length{Length::Kind::FillPortion, static_cast<float>(n)};
}
constexpr Length Fixed(float px) {
    return Length{Length::Kind::Fixed, px};
}

struct Padding {
    float top = 0, right = 0, bottom = 0, left = 0;

    constexpr Padding() = default;
    constexpr Padding(float all) : top(all), right(all), bottom(all), left(all) {}  // NOLINT
    constexpr Padding(float vertical, float horizontal)
        : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
    constexpr Padding(float t, float r, float b, float l) : top(t), right(r), bottom(b), left(l) {}
    constexpr bool operator==(const Padding&) const = default;
};

enum class Align : uint8_t { Start, Center, End };

enum class Axis : uint8_t { Horizontal, Vertical };

}  // namespace tarnvik::ui::kit
