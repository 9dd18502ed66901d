/*
 * Maps a setting's key to its control's title; keys match exactly, and any other key gives none,
 * so callers need a fallback.
 */
#include "ui/screens/settings/controls.hpp"

namespace tarnvik::ui::settings {

std::optional<common::Tr> setting_control_label(std::string_view key) {
    if (key == "ui_lang") return kLanguageTitle;
    if (key == "cascade_enabled") return kCascadeTitle;
    if (key == "economy_output") return kEconomyTitle;
    if (key == "pixelpack_enabled") return kPixelPackTitle;
    return std::nullopt;
}

}  // namespace tarnvik::ui::settings
