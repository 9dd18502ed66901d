#pragma once
// The model store's image generation part: the base image models with a verdict on this
// machine, the upscalers, the composition guide, the style references and the LoRAs, each a
// card whose download button follows the item's entry in the download registry.
#include <optional>
#include <vector>

#include "ai/download/registry.hpp"
#include "ai/vram/vram.hpp"
#include "ui/screens/panels/view/look.hpp"

namespace tarnvik::ui::panels::view {

// The five sections in order, for the store's column (12 apart) to take one by one.
std::vector<El> image_store_sections(const ThemePalette& p,
                                     const std::optional<ai::vram::HardwareProfile>& hw,
                                     const ai::download::ProgressMap& downloads);

}  // namespace tarnvik::ui::panels::view
