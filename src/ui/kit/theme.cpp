/*
 * Turns a five-colour base palette into the extended palette and builds the stock looks from it.
 * The theme constructor runs the derivation once and keeps the result, so the looks only read
 * ready colours through `extended()` and `palette()`. Each derived accent colour carries a text
 * colour checked for contrast against it. The looks are pure functions of theme, status and, for
 * the toggle, its on flag.
 */
#include "ui/kit/theme.hpp"

#include <algorithm>
#include <cmath>

#include "ui/kit/appearance.hpp"

namespace tarnvik::ui::kit {

namespace {

// Weighted sum of the channels, with green counting most and alpha ignored. The weights add up to
// 1, so channels in 0..1 give a result in 0..1 that can be compared with 0.5.
float luminance(const Color& c) {
    return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
}

// Linear blend of all four channels, alpha included: `t` 0 gives `a`, 1 gives `b`. `t` is not
// clamped, so callers keep it within 0..1.
Color mix(const Color& a, const Color& b, float t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                 a.a + (b.a - a.a) * t};
}

Color readable_on(const Color& bg, const Color& text) {
    // Keep the theme's text when it contrasts; otherwise black or white.
    float d = std::abs(luminance(bg) - luminance(text));
    // Text of luminance 0.9 stays on a background of 0.4 (distance 0.5), but on 0.6 the distance
    // is 0.3 and black is used. For opaque colours in 0..1 the fallback is at least 0.5 away from
    // the background.
    if (d > 0.4f) return text;
    return luminance(bg) > 0.5f ? Color{0, 0, 0, 1} : Color{1, 1, 1, 1};
}

ColorFamily family(const Color& base, const Color& bg, const Color& text, bool dark) {
    ColorFamily f;
    f.base = {base, readable_on(base, text)};
    // Weak moves 40% of the way to the background: a channel of 1.0 over a background of 0.0
    // becomes 0.6. Strong moves 10% towards white in a dark theme and towards black in a light
    // one, so 0.5 becomes 0.55 or 0.45. Text is chosen anew for each shade, since a shift can
    // cross the contrast limit.
    Color weak = mix(base, bg, 0.4f);
    Color strong = dark ? mix(base, Color{1, 1, 1, 1}, 0.1f) : mix(base, Color{0, 0, 0, 1}, 0.1f);
    f.weak = {weak, readable_on(weak, text)};
    f.strong = {strong, readable_on(strong, text)};
    return f;
}

}  // namespace

ExtendedPalette derive_extended_palette(const BasePalette& p) {
    ExtendedPalette e;
    // Exactly 0.5 counts as light.
    e.is_dark = luminance(p.background) < 0.5f;
    // Background shades move away from the theme's own end of the scale: in a dark theme a channel
    // of 0.1 becomes 0.154 for weak and 0.235 for strong. They keep the theme's text without the
    // contrast check that `family` makes.
    Color toward = e.is_dark ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
    e.background.base = {p.background, p.text};
    e.background.weak = {mix(p.background, toward, 0.06f), p.text};
    e.background.strong = {mix(p.background, toward, 0.15f), p.text};
    e.primary = family(p.primary, p.background, p.text, e.is_dark);
    e.success = family(p.success, p.background, p.text, e.is_dark);
    e.danger = family(p.danger, p.background, p.text, e.is_dark);
    return e;
}

// The extended palette is derived here only. The class has no setters, so the two palettes stay in
// step; a changed palette needs a new Theme.
Theme::Theme(std::string name, BasePalette palette)
    : name_(std::move(name)), palette_(palette), extended_(derive_extended_palette(palette)) {}

// Plain looks from the extended palette, for elements that name no style.
namespace stock {

ContainerAppearance container(const Theme& t, float) {
    ContainerAppearance a;
    a.text_color = t.palette().text;
    return a;
}

ButtonAppearance button(const Theme& t, ButtonStatus s, float) {
    const auto& e = t.extended();
    ButtonAppearance a;
    a.border.radius = 4;
    // Pressed shares the Active colours, so pressing a hovered button takes it from the strong
    // shade back to the base one.
    switch (s) {
        case ButtonStatus::Active:
        case ButtonStatus::Pressed:
            a.background = e.primary.base.color;
            a.text_color = e.primary.base.text;
            break;
        case ButtonStatus::Hovered:
            a.background = e.primary.strong.color;
            a.text_color = e.primary.strong.text;
            break;
        case ButtonStatus::Disabled:
            a.background = e.background.strong.color;
            a.text_color = t.palette().text.scale_alpha(0.5f);
            break;
    }
    return a;
}

TextInputAppearance text_input(const Theme& t, InputStatus s, float) {
    const auto& e = t.extended();
    TextInputAppearance a;
    a.background = e.background.base.color;
    // Focus changes only the border's colour; the other border values are the same in both states.
    a.border = Border{
        s == InputStatus::Focused ? e.primary.strong.color : e.background.strong.color, 1, 4};
    a.icon = t.palette().text;
    a.placeholder = t.palette().text.scale_alpha(0.5f);
    a.value = t.palette().text;
    a.disabled_text = t.palette().text.scale_alpha(0.5f);
    a.selection = e.primary.weak.color;
    return a;
}

PickListAppearance pick_list(const Theme& t, PickListStatus s, float) {
    const auto& e = t.extended();
    PickListAppearance a;
    a.background = e.background.weak.color;
    a.text_color = t.palette().text;
    a.placeholder_color = t.palette().text.scale_alpha(0.5f);
    a.handle_color = t.palette().text;
    // Every status other than Active gets the accent border.
    a.border = Border{
        s == PickListStatus::Active ? e.background.strong.color : e.primary.strong.color, 1, 4};
    return a;
}

MenuAppearance menu(const Theme& t, float) {
    const auto& e = t.extended();
    MenuAppearance a;
    a.background = e.background.weak.color;
    a.text_color = t.palette().text;
    a.border = Border{e.background.strong.color, 1, 0};
    a.selected_background = e.primary.base.color;
    a.selected_text_color = e.primary.base.text;
    return a;
}

ScrollbarAppearance scrollbar(const Theme& t, ScrollStatus s, bool, float) {
    const auto& e = t.extended();
    ScrollRail r;
    r.background = e.background.weak.color;
    r.border.radius = 2;
    r.scroller = s == ScrollStatus::Active ? e.background.strong.color : e.primary.strong.color;
    r.scroller_border.radius = 2;
    // Both rails get the same look, whichever direction scrolls.
    return ScrollbarAppearance{r, r, {}};
}

ToggleAppearance toggle(const Theme& t, ToggleStatus, bool on, float) {
    const auto& e = t.extended();
    // When on, the second pair uses the text colour picked to be readable on the primary base, so
    // it stands out from the track in any palette.
    return ToggleAppearance{
        on ? e.primary.base.color : e.background.strong.color, Color::transparent(),
        on ? e.primary.base.text : e.background.base.color, Color::transparent()};
}

SliderAppearance slider(const Theme& t, SliderStatus, float) {
    const auto& e = t.extended();
    SliderAppearance a;
    a.rail_filled = e.primary.base.color;
    a.rail_rest = e.background.strong.color;
    a.rail_radius = 2;
    a.handle = e.primary.base.color;
    return a;
}

ProgressAppearance progress(const Theme& t, float) {
    const auto& e = t.extended();
    return ProgressAppearance{e.background.strong.color, e.primary.base.color, 4};
}

SplitAppearance split(const Theme& t, float) {
    const auto& e = t.extended();
    SplitAppearance a;
    a.picked_split = e.primary.strong.color;
    a.hovered_split = e.primary.base.color;
    return a;
}

}  // namespace stock

}  // namespace tarnvik::ui::kit
