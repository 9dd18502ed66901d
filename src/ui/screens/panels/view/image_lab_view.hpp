#pragma once
// The image lab screen: the prompt, the six runs, the notice, the active model and
// upscaler, the current work with its seconds, the guide and style reference controls, the
// catalog's LoRAs, and the mask editor over the current work. A pure function of its inputs
// (the current work's bytes are read once per path).
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/view/look.hpp"

namespace tarnvik::ui::panels::view {

// The prompt field's id: the run buttons hand it their focus.
inline constexpr std::string_view kImageLabPromptId = "image-lab-prompt";

El image_lab_view(const ThemePalette& p, const PanelsState& panels);

}  // namespace tarnvik::ui::panels::view
