#pragma once
// The two twenty-colour tables of the window's looks: the dark "Hiper-Menta" and the light
// "Hyper-Mint", both on a mint accent, and the toolkit theme built from them.
#include <array>
#include <cstddef>
#include <string_view>

#include "ui/kit/color.hpp"
#include "ui/kit/theme.hpp"

namespace tarnvik::ui::theme {

using kit::Color;

struct ThemePalette {
    Color background;       // the window background
    Color background_deep;  // the deepest ground; base of translucent panels (dark)
    Color surface_1;        // four surface steps towards the foreground
    Color surface_2;
    Color surface_3;
    Color surface_4;
    Color panel;         // translucent panel fill
    Color panel_raised;  // raised panel fill
    Color text;
    Color text_muted;  // secondary text
    Color text_soft;   // placeholders, disabled labels
    Color text_faint;  // scroll handles, switched-off tracks, disabled fills
    Color text_dim;
    Color hairline;  // borders and separators
    Color accent;
    Color accent_tint;  // behind selected or highlighted items
    Color on_accent;    // text on accent-gradient surfaces
    Color info;
    Color danger;
    Color warning;
    bool is_dark = false;

    static constexpr size_t kEntries = 20;
    // Entry 0..19 in table order.
    const Color& entry(size_t i) const;
};

constexpr Color rgb(int r, int g, int b, float a = 1.0f) {
    return Color::rgb8(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                       a);
}

inline constexpr ThemePalette kDarkPalette{
    rgb(5, 20, 36),
    rgb(1, 15, 31),
    rgb(13, 28, 45),
    rgb(18, 33, 49),
    rgb(28, 43, 60),
    rgb(39, 54, 71),
    rgb(13, 28, 45, 0.72f),
    rgb(28, 43, 60, 0.66f),
    rgb(212, 228, 250),
    rgb(201, 214, 209),
    rgb(191, 206, 201, 0.86f),
    rgb(131, 148, 143),
    rgb(58, 74, 70),
    rgb(255, 255, 255, 0.08f),
    rgb(0, 245, 212),
    rgb(0, 245, 212, 0.12f),
    rgb(0, 56, 47),
    rgb(0, 187, 249),
    rgb(255, 180, 171),
    rgb(245, 230, 179),
    true,
};

inline constexpr ThemePalette kLightPalette{
    rgb(237, 242, 239),        rgb(246, 249, 247),       rgb(229, 237, 232),
    rgb(222, 232, 226),        rgb(215, 226, 219),       rgb(208, 220, 212),
    rgb(246, 249, 247, 0.68f), rgb(246, 249, 247, 0.9f), rgb(21, 29, 27),
    rgb(44, 58, 54),           rgb(51, 66, 62, 0.82f),   rgb(106, 123, 118),
    rgb(185, 202, 196),        rgb(21, 29, 27, 0.08f),   rgb(0, 107, 91),
    rgb(0, 245, 212, 0.28f),   rgb(255, 255, 255),       rgb(0, 102, 137),
    rgb(186, 26, 26),          rgb(112, 88, 0),          false,
};

// The info ink of model names, captions and info outlines: on the dark theme a lighter blue
// than the palette's info entry, on the light theme that entry.
constexpr Color info_ink(const ThemePalette& p) {
    return p.is_dark ? rgb(130, 211, 255) : p.info;
}

inline constexpr std::string_view kDarkThemeName = "Hiper-Menta";
inline constexpr std::string_view kLightThemeName = "Hyper-Mint";

// The dark table for a dark theme (the toolkit's darkness flag), the light one otherwise.
const ThemePalette& palette_for(const kit::Theme& theme);

// The toolkit theme: "Hiper-Menta" from the dark table or "Hyper-Mint" from the light one,
// with the base palette background = 0, text = 8, primary = success = 14, danger = 18. The
// two themes are built once and shared.
kit::ThemeRef build_app_theme(bool dark);

}  // namespace tarnvik::ui::theme
