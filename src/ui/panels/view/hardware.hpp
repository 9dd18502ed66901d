#pragma once
// The shell's hardware profile in the form the model catalog's fit rules read.
#include "ai/vram/vram.hpp"
#include "ui/state/messages/records.hpp"

namespace tarnvik::ui::panels::view {

ai::vram::HardwareProfile vram_hardware(const state::HardwareProfile& hw);

}  // namespace tarnvik::ui::panels::view
