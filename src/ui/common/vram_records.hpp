#pragma once
// The local runtime's hardware profile under the names the message vocabulary uses.
#include "ai/vram/vram.hpp"

namespace tarnvik::ui::state {

using ai::vram::Gpu;
using ai::vram::HardwareProfile;

}  // namespace tarnvik::ui::state
