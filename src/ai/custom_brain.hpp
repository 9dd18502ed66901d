#pragma once
// The custom brain record as the custom-brain store lists it (its secret already read).
#include "db/brains/brains.hpp"

namespace tarnvik::ai {
using CustomBrain = db::brains::CustomBrain;
}  // namespace tarnvik::ai
