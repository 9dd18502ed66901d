/*
 * Picks one of the two constant colour tables by darkness and wraps each table in a toolkit theme.
 */
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::theme {

namespace {
// The order has to follow the table, since entry(i) indexes it: slot 0 is background, 14 accent,
// 19 warning. A dropped line would still compile and leave a null member pointer in the last slot.
constexpr std::array<Color ThemePalette::*, ThemePalette::kEntries> kMembers = {
    &ThemePalette::background,  &ThemePalette::background_deep, &ThemePalette::surface_1,
    &ThemePalette::surface_2,   &ThemePalette::surface_3,       &ThemePalette::surface_4,
    &ThemePalette::panel,       &ThemePalette::panel_raised,    &ThemePalette::text,
    &ThemePalette::text_muted,  &ThemePalette::text_soft,       &ThemePalette::text_faint,
    &ThemePalette::text_dim,    &ThemePalette::hairline,        &ThemePalette::accent,
    &ThemePalette::accent_tint, &ThemePalette::on_accent,       &ThemePalette::info,
    &ThemePalette::danger,      &ThemePalette::warning,
};
}  // namespace

// No range check: i must be below kEntries.
const Color& ThemePalette::entry(size_t i) const {
    return this->*kMembers[i];
}

const ThemePalette& palette_for(const kit::Theme& theme) {
    return theme.is_dark() ? kDarkPalette : kLightPalette;
}

namespace {
kit::ThemeRef make(const ThemePalette& p, std::string_view name) {
    return std::make_shared<const kit::Theme>(
        std::string(name), kit::BasePalette{p.background, p.text, p.accent, p.accent, p.danger});
}
}  // namespace

kit::ThemeRef build_app_theme(bool dark) {
    // The first call builds both themes, whichever is asked for; later calls return the stored
    // references.
    static const kit::ThemeRef dark_theme = make(kDarkPalette, kDarkThemeName);
    static const kit::ThemeRef light_theme = make(kLightPalette, kLightThemeName);
    return dark ? dark_theme : light_theme;
}

}  // namespace tarnvik::ui::theme
