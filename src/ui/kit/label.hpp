#pragma once
// The text leaf the screens build most of their captions, headings and badges from.
#include <string>

#include "ui/kit/element.hpp"

namespace tarnvik::ui::kit {

// A label's line height, as a factor of its size.
inline constexpr float kLabelLineHeight = 1.3f;

// A text leaf with size, face and colour.
Widget label(std::string content, float size, Font font, Color color,
             float line_height = kLabelLineHeight);

}  // namespace tarnvik::ui::kit
