#pragma once
// The local runtime's hardware profile under the names the message vocabulary uses.
#include "ai/vram/vram.hpp"

namespace tarnvik::ui::common {

using ai::vram::Gpu;
using ai::vram::HardwareProfile;

}  // namespace tarnvik::ui::common
