#pragma once
// The brains layer's names for the shared Unicode helpers.
#include "base/text/text.hpp"

namespace tarnvik::ai::endpoint {
using text::first_scalars;
using text::is_blank;
using text::is_valid_utf8;
using text::trim_white_space;
using text::unicode_lower;
}  // namespace tarnvik::ai::endpoint
