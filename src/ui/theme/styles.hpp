/*
 * Gives a look two faces under one name: a function in `styles` that computes it, and in `theme`
 * itself a handle made of a name string, an adapter pointer and, for three looks, a float. Calling
 * the pointer with a theme enters `adapt`, which ignores or decodes the float and forwards to the
 * function, so functions of different shapes share one signature per widget kind. Handles hold no
 * theme data; the theme passed in decides between dark and light. The order matters: functions,
 * adapters, handles, then the chip choices built from handles.
 */
#pragma once
// The style catalogue: every named look of the screens, for both themes. Each style is a
// function of the theme (and, for a few, of one value) that only picks constants; screens
// choose them by name through the handles below, e.g. `.style(theme::panel_card)` or
// `.style(theme::nav_item_button(selected))`.
#include <array>
#include <cstddef>

#include "ui/kit/appearance.hpp"

namespace tarnvik::ui::theme {

// Fixed colours shared by many styles.
namespace fixed {
// Equal to the dark table's accent. The light accent is a dark green, so styles that must stay
// readable take their text from the palette and keep this mint for tints, rims and glows.
inline constexpr kit::Color kMint = kit::Color::rgb8(0, 245, 212);
// Equal to the dark table's info entry, and used at low alpha for fills and rims in both themes.
inline constexpr kit::Color kInfoBlue = kit::Color::rgb8(0, 187, 249);
kit::Color info_ink(const kit::Theme& t);       // the palette's info ink (palette.hpp)
kit::Color on_accent_ink(const kit::Theme& t);  // 0, 32, 26 / 255, 255, 255
kit::Color veil(const kit::Theme& t);           // 255, 255, 255 / 21, 29, 27
kit::Color shade(const kit::Theme& t);          // 0, 0, 0 / 26, 29, 31
// Equal to the dark table's background_deep; the styles use it in their dark branches only.
inline constexpr kit::Color kDeep = kit::Color::rgb8(1, 15, 31);
}  // namespace fixed

// The catalogue functions, by widget kind.
namespace styles {
using kit::ButtonAppearance;
using kit::ButtonStatus;
using kit::ContainerAppearance;
using kit::InputStatus;
using kit::Theme;

// A container look from its text colour, background, border and optional shadow: the
// building block of the container styles here and of screens' own styles.
ContainerAppearance container_look(kit::Color text, kit::Background bg, kit::Border border,
                                   kit::Shadow shadow = {});

ContainerAppearance panel_card(const Theme&);
ContainerAppearance raised_card(const Theme&);
ContainerAppearance inset_note_box(const Theme&);
ContainerAppearance inset_card(const Theme&);
ContainerAppearance bar_strip(const Theme&);
ContainerAppearance sidebar_surface(const Theme&);
ContainerAppearance user_bubble(const Theme&);
ContainerAppearance answer_bubble(const Theme&);
ContainerAppearance hairline_rule(const Theme&);
ContainerAppearance neutral_pill(const Theme&);
ContainerAppearance info_pill(const Theme&);
ContainerAppearance accent_pill(const Theme&);
ContainerAppearance danger_box(const Theme&);
ContainerAppearance accent_box(const Theme&);
ContainerAppearance info_box(const Theme&);
ContainerAppearance accent_gradient_tile(const Theme&);
ContainerAppearance accent_gradient_pill(const Theme&);
ContainerAppearance glass_card(const Theme&);
ContainerAppearance app_background(const Theme&);
// This and status_dot take a second argument, so they do not fit adapt::container and have
// adapters of their own.
ContainerAppearance pulse_pill(const Theme&, float phase);
ContainerAppearance status_dot(const Theme&, bool on);

// The text of a disabled control: readable (3:1 on the theme's surfaces) and grey, unlike
// any enabled text.
kit::Color disabled_ink(const Theme&);
// The two primary buttons write their disabled label in the palette's text_soft; the other buttons
// below use the disabled_ink grey.
ButtonAppearance primary_button(const Theme&, ButtonStatus);
ButtonAppearance primary_button_large(const Theme&, ButtonStatus);
ButtonAppearance info_outline_button(const Theme&, ButtonStatus);
ButtonAppearance accent_outline_pill(const Theme&, ButtonStatus);
ButtonAppearance ghost_button(const Theme&, ButtonStatus);
ButtonAppearance surface_button(const Theme&, ButtonStatus);
// selected outranks Hovered: a selected item looks the same with the pointer on it.
ButtonAppearance nav_item_button(const Theme&, ButtonStatus, bool selected);

kit::TextInputAppearance text_field(const Theme&, InputStatus);
kit::TextInputAppearance pill_field(const Theme&, InputStatus);
kit::TextInputAppearance composer_field(const Theme&, InputStatus);

kit::PickListAppearance pick_list_style(const Theme&, kit::PickListStatus);
kit::MenuAppearance dropdown_menu_style(const Theme&);
// over_bar counts only while the status is Hovered; dragging shows the strong handle regardless.
kit::ScrollbarAppearance thin_scrollbar(const Theme&, kit::ScrollStatus, bool over_bar);
kit::ToggleAppearance switch_style(const Theme&, kit::ToggleStatus, bool on);
kit::SliderAppearance slider_style(const Theme&, kit::SliderStatus);
kit::ProgressAppearance progress_gradient_bar(const Theme&);
kit::ProgressAppearance progress_solid_bar(const Theme&);
kit::SplitAppearance split_pane_style(const Theme&);

kit::TextAppearance info_text_style(const Theme&);
kit::TextAppearance on_accent_text_style(const Theme&);
kit::TextAppearance muted_text_style(const Theme&);
kit::TextAppearance accent_text_style(const Theme&);
}  // namespace styles

// Handles for elements.
namespace adapt {
// F is a template argument and not a stored pointer, so each instance is an ordinary function with
// a constant address, which is what allows the handles below to be constexpr. The unnamed float is
// the handle's value, unused by looks without a parameter.
template <kit::ContainerAppearance (*F)(const kit::Theme&)>
kit::ContainerAppearance container(const kit::Theme& t, float) {
    return F(t);
}
// F must have exactly this signature; nav_item_button, with its extra bool, cannot be passed and
// is adapted separately.
template <kit::ButtonAppearance (*F)(const kit::Theme&, kit::ButtonStatus)>
kit::ButtonAppearance button(const kit::Theme& t, kit::ButtonStatus s, float) {
    return F(t, s);
}
template <kit::TextInputAppearance (*F)(const kit::Theme&, kit::InputStatus)>
kit::TextInputAppearance input(const kit::Theme& t, kit::InputStatus s, float) {
    return F(t, s);
}
// Progress and text looks have no status, so these two adapters differ from container in the
// return type alone.
template <kit::ProgressAppearance (*F)(const kit::Theme&)>
kit::ProgressAppearance progress(const kit::Theme& t, float) {
    return F(t);
}
template <kit::TextAppearance (*F)(const kit::Theme&)>
kit::TextAppearance text(const kit::Theme& t, float) {
    return F(t);
}
// The float carries the handle's value: the phase as it is, a flag as 0 or 1.
kit::ContainerAppearance pulse_pill(const kit::Theme& t, float p);
kit::ContainerAppearance status_dot(const kit::Theme& t, float on);
kit::ButtonAppearance nav_item_button(const kit::Theme& t, kit::ButtonStatus s, float selected);
// From here on each adapter is tied to a single look. A second pick list or menu look needs
// another adapter, or a template like those above.
kit::PickListAppearance pick_list(const kit::Theme& t, kit::PickListStatus s, float);
kit::MenuAppearance menu(const kit::Theme& t, float);
kit::ScrollbarAppearance scrollbar(const kit::Theme& t, kit::ScrollStatus s, bool over, float);
kit::ToggleAppearance toggle(const kit::Theme& t, kit::ToggleStatus s, bool on, float);
kit::SliderAppearance slider(const kit::Theme& t, kit::SliderStatus s, float);
kit::SplitAppearance split(const kit::Theme& t, float);
}  // namespace adapt

// One identifier supplies the handle's name, its string and the function it points to, so the
// three cannot drift apart. The macro is undefined after the list to keep it out of the files that
// include this header.
#define TARNVIK_CONTAINER_STYLE(n) \
    inline constexpr kit::ContainerStyle n{#n, &adapt::container<&styles::n>};
// A new container function needs a line here before screens can use it as theme::name; declaring
// it in `styles` is not enough.
TARNVIK_CONTAINER_STYLE(panel_card)
TARNVIK_CONTAINER_STYLE(raised_card)
TARNVIK_CONTAINER_STYLE(inset_note_box)
TARNVIK_CONTAINER_STYLE(inset_card)
TARNVIK_CONTAINER_STYLE(bar_strip)
TARNVIK_CONTAINER_STYLE(sidebar_surface)
TARNVIK_CONTAINER_STYLE(user_bubble)
TARNVIK_CONTAINER_STYLE(answer_bubble)
TARNVIK_CONTAINER_STYLE(hairline_rule)
TARNVIK_CONTAINER_STYLE(neutral_pill)
TARNVIK_CONTAINER_STYLE(info_pill)
TARNVIK_CONTAINER_STYLE(accent_pill)
TARNVIK_CONTAINER_STYLE(danger_box)
TARNVIK_CONTAINER_STYLE(accent_box)
TARNVIK_CONTAINER_STYLE(info_box)
TARNVIK_CONTAINER_STYLE(accent_gradient_tile)
TARNVIK_CONTAINER_STYLE(accent_gradient_pill)
TARNVIK_CONTAINER_STYLE(glass_card)
TARNVIK_CONTAINER_STYLE(app_background)
#undef TARNVIK_CONTAINER_STYLE

#define TARNVIK_BUTTON_STYLE(n) inline constexpr kit::ButtonStyle n{#n, &adapt::button<&styles::n>};
TARNVIK_BUTTON_STYLE(primary_button)
TARNVIK_BUTTON_STYLE(primary_button_large)
TARNVIK_BUTTON_STYLE(info_outline_button)
TARNVIK_BUTTON_STYLE(accent_outline_pill)
TARNVIK_BUTTON_STYLE(ghost_button)
TARNVIK_BUTTON_STYLE(surface_button)
#undef TARNVIK_BUTTON_STYLE

inline constexpr kit::TextInputStyle text_field{"text_field", &adapt::input<&styles::text_field>};
// Written out without a macro, so a rename has to change the identifier, the string and the
// function together.
inline constexpr kit::TextInputStyle pill_field{"pill_field", &adapt::input<&styles::pill_field>};
inline constexpr kit::TextInputStyle composer_field{"composer_field",
                                                    &adapt::input<&styles::composer_field>};
// The pick list, menu, scrollbar, switch, slider and split handles point to plain adapters, so
// there is no template argument naming the style function.
inline constexpr kit::PickListStyle pick_list_style{"pick_list_style", &adapt::pick_list};
inline constexpr kit::MenuStyle dropdown_menu_style{"dropdown_menu_style", &adapt::menu};
inline constexpr kit::ScrollbarStyle thin_scrollbar{"thin_scrollbar", &adapt::scrollbar};
inline constexpr kit::ToggleStyle switch_style{"switch_style", &adapt::toggle};
inline constexpr kit::SliderStyle slider_style{"slider_style", &adapt::slider};
inline constexpr kit::ProgressStyle progress_gradient_bar{
    "progress_gradient_bar", &adapt::progress<&styles::progress_gradient_bar>};
inline constexpr kit::ProgressStyle progress_solid_bar{
    "progress_solid_bar", &adapt::progress<&styles::progress_solid_bar>};
inline constexpr kit::SplitStyle split_pane_style{"split_pane_style", &adapt::split};
inline constexpr kit::TextStyle info_text_style{"info_text_style",
                                                &adapt::text<&styles::info_text_style>};
inline constexpr kit::TextStyle on_accent_text_style{"on_accent_text_style",
                                                     &adapt::text<&styles::on_accent_text_style>};
inline constexpr kit::TextStyle muted_text_style{"muted_text_style",
                                                 &adapt::text<&styles::muted_text_style>};
inline constexpr kit::TextStyle accent_text_style{"accent_text_style",
                                                  &adapt::text<&styles::accent_text_style>};

// Parameterised styles: the pulse phase p in 0..1, the dot's on flag, the nav item's
// selected flag.
constexpr kit::ContainerStyle pulse_pill(float p) {
    // The phase is stored in the returned handle, so an animation has to ask for a new handle at
    // each step: pulse_pill(0.5f) stays at half phase.
    return {"pulse_pill", &adapt::pulse_pill, p};
}
// The flag travels as a float because that is the one value a handle can carry; adapt::status_dot
// reads any non-zero value as on.
constexpr kit::ContainerStyle status_dot(bool on) {
    return {"status_dot", &adapt::status_dot, on ? 1.0f : 0.0f};
}
// For example, nav_item_button(true) stores 1, which the adapter turns back into selected = true,
// giving the accent tint.
constexpr kit::ButtonStyle nav_item_button(bool selected) {
    return {"nav_item_button", &adapt::nav_item_button, selected ? 1.0f : 0.0f};
}

// Status chips by status kind 0..3.
inline constexpr std::array<kit::ContainerStyle, 4> status_chip_styles = {neutral_pill, info_pill,
                                                                          accent_pill, danger_box};
// Layer states: 1 and 2 accent, 3 danger, every other state neutral.
constexpr kit::ContainerStyle layer_state_chip_styles(size_t state) {
    // The final branch takes 0 and everything above 3, so any state is accepted, whereas an index
    // into status_chip_styles must stay below 4. The two mappings are not interchangeable: 1 means
    // accent here and info there.
    return state == 1 || state == 2 ? accent_pill : state == 3 ? danger_box : neutral_pill;
}

}  // namespace tarnvik::ui::theme
