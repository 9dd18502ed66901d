#pragma once
// Appearance records per widget kind and state, and the style handles that elements carry.
// A style is a plain function of the theme (and of one captured value for a few) that picks
// constants; a handle is its name, the function and that value, so two handles compare
// equal when they would paint the same.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "ui/kit/color.hpp"
#include "ui/kit/geometry.hpp"
#include "ui/kit/theme.hpp"

namespace tarnvik::ui::kit {

// Corner radii in logical pixels: top-left, top-right, bottom-right, bottom-left. A radius
// larger than half the shorter side is drawn as that half (999 gives pill ends).
struct Radius {
    float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    constexpr Radius() = default;
    constexpr Radius(float all)
        : top_left(all), top_right(all), bottom_right(all), bottom_left(all) {}  // NOLINT
    constexpr Radius(float tl, float tr, float br, float bl)
        : top_left(tl), top_right(tr), bottom_right(br), bottom_left(bl) {}
    constexpr bool operator==(const Radius&) const = default;
};

struct Border {
    Color color = Color::transparent();
    float width = 0;
    Radius radius;
    constexpr bool operator==(const Border&) const = default;
};

struct Shadow {
    Color color = Color::transparent();
    Vector offset;
    float blur_radius = 0;
    constexpr bool operator==(const Shadow&) const = default;
    constexpr bool visible() const {
        return color.a > 0 && (blur_radius > 0 || offset.x != 0 || offset.y != 0);
    }
};

// None, a colour or a linear gradient.
using Background = std::variant<std::monostate, Color, LinearGradient>;

struct ContainerAppearance {
    std::optional<Color> text_color;
    Background background;
    Border border;
    Shadow shadow;
};

enum class ButtonStatus : uint8_t { Active, Hovered, Pressed, Disabled };

struct ButtonAppearance {
    Background background;
    Color text_color = Color::rgb8(0, 0, 0);
    Border border;
    Shadow shadow;
};

enum class InputStatus : uint8_t { Active, Hovered, Focused, Disabled };

struct TextInputAppearance {
    Background background;
    Border border;
    Color icon = Color::transparent();
    Color placeholder = Color::transparent();
    Color value = Color::transparent();
    Color disabled_text = Color::transparent();
    Color selection = Color::transparent();
};

enum class PickListStatus : uint8_t { Active, Hovered, Opened };

struct PickListAppearance {
    Background background;
    Color text_color;
    Color placeholder_color;
    Color handle_color;
    Border border;
};

struct MenuAppearance {
    Background background;
    Color text_color;
    Border border;
    Color selected_background;
    Color selected_text_color;
};

enum class ScrollStatus : uint8_t { Active, Hovered, Dragged };

struct ScrollRail {
    Background background;
    Border border;
    Color scroller = Color::transparent();
    Border scroller_border;
};

struct ScrollbarAppearance {
    ScrollRail vertical_rail;
    ScrollRail horizontal_rail;
    Background gap;
};

enum class ToggleStatus : uint8_t { Active, Hovered, Disabled };

struct ToggleAppearance {
    Color track;
    Color track_border = Color::transparent();
    Color knob;
    Color knob_border = Color::transparent();
};

enum class SliderStatus : uint8_t { Active, Hovered, Dragged };

struct SliderAppearance {
    Color rail_filled;
    Color rail_rest;
    float rail_width = 4;
    Radius rail_radius;
    float handle_radius = 7;  // a circle
    Color handle;
    float handle_border_width = 0;
    Color handle_border = Color::transparent();
};

struct ProgressAppearance {
    Background track;
    Background bar;
    Radius radius;
};

struct SplitAppearance {
    Color hovered_region_background = Color::transparent();
    Border hovered_region_border;
    Color picked_split = Color::transparent();
    float picked_split_width = 2;
    Color hovered_split = Color::transparent();
    float hovered_split_width = 2;
};

// Text and icons: an optional colour (none keeps the inherited text colour).
struct TextAppearance {
    std::optional<Color> color;
};

// Style handles. `value` is the one captured value of a parameterised style (a pulse phase,
// or 0 / 1 for a flag); plain styles ignore it.
template <class Fn>
struct StyleHandle {
    std::string_view name;
    Fn fn = nullptr;
    float value = 0;
    constexpr bool operator==(const StyleHandle& o) const { return fn == o.fn && value == o.value; }
    constexpr explicit operator bool() const { return fn != nullptr; }
};

using ContainerStyle = StyleHandle<ContainerAppearance (*)(const Theme&, float)>;
using ButtonStyle = StyleHandle<ButtonAppearance (*)(const Theme&, ButtonStatus, float)>;
using TextInputStyle = StyleHandle<TextInputAppearance (*)(const Theme&, InputStatus, float)>;
using PickListStyle = StyleHandle<PickListAppearance (*)(const Theme&, PickListStatus, float)>;
using MenuStyle = StyleHandle<MenuAppearance (*)(const Theme&, float)>;
using ScrollbarStyle =
    StyleHandle<ScrollbarAppearance (*)(const Theme&, ScrollStatus, bool over_bar, float)>;
using ToggleStyle = StyleHandle<ToggleAppearance (*)(const Theme&, ToggleStatus, bool on, float)>;
using SliderStyle = StyleHandle<SliderAppearance (*)(const Theme&, SliderStatus, float)>;
using ProgressStyle = StyleHandle<ProgressAppearance (*)(const Theme&, float)>;
using SplitStyle = StyleHandle<SplitAppearance (*)(const Theme&, float)>;
using TextStyle = StyleHandle<TextAppearance (*)(const Theme&, float)>;

// The kit's stock looks, used where an element names no style. Screens always name one.
namespace stock {
ContainerAppearance container(const Theme&, float);
ButtonAppearance button(const Theme&, ButtonStatus, float);
TextInputAppearance text_input(const Theme&, InputStatus, float);
PickListAppearance pick_list(const Theme&, PickListStatus, float);
MenuAppearance menu(const Theme&, float);
ScrollbarAppearance scrollbar(const Theme&, ScrollStatus, bool, float);
ToggleAppearance toggle(const Theme&, ToggleStatus, bool, float);
SliderAppearance slider(const Theme&, SliderStatus, float);
ProgressAppearance progress(const Theme&, float);
SplitAppearance split(const Theme&, float);
}  // namespace stock

}  // namespace tarnvik::ui::kit
