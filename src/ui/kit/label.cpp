/*
 * Builds a styled text leaf by chaining the setters of a plain text element.
 */
#include "ui/kit/label.hpp"

#include <utility>

namespace tarnvik::ui::kit {

Widget label(std::string content, float size, Font font, Color color, float line_height) {
    return text(std::move(content)).size(size).font(font).color(color).line_height(line_height);
}

}  // namespace tarnvik::ui::kit
