#pragma once
// The settings the Settings screen's controls store, with the names the screen gives those
// controls: the view labels its controls with them, and a failed write names its setting so.
#include <optional>
#include <string_view>

#include "ui/common/language.hpp"

namespace tarnvik::ui::settings {

inline constexpr common::Tr kLanguageTitle{"IDIOMA", "LANGUAGE", "语言"};
inline constexpr common::Tr kCascadeTitle{"Cascata de modelos", "Model cascade", "模型级联"};
inline constexpr common::Tr kEconomyTitle{"Output econômico", "Economy output", "经济输出"};
inline constexpr common::Tr kPixelPackTitle{
    "PixelPack (prosa → imagem)", "PixelPack (prose → image)", "PixelPack（散文 → 图像）"};

// The label of the control that stores `key`; none for a setting of no control here.
std::optional<common::Tr> setting_control_label(std::string_view key);

}  // namespace tarnvik::ui::settings
