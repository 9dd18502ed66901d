#pragma once
// The heap box of the research records, under the message vocabulary's name.
#include "scriptorium/box.hpp"

namespace tarnvik::ui::common {
using scriptorium::Box;
}  // namespace tarnvik::ui::common
