#pragma once
// Read-only text that the operator can select with the mouse or the keyboard and copy:
// chat answers and council entries. A double click selects a word, a triple click the line
// (paragraph); a finished mouse selection goes to the primary selection, Ctrl+C to the
// clipboard. The widget keeps its selection and focus across renders while the text bytes
// stay the same; new text clears both.
#include <string>

#include "ui/kit/element.hpp"

namespace tarnvik::ui::kit::selectable_text {

struct SelectableText {
    std::string text;
    kit::Font font;
    float size = 14;
    float line_height = 1.4f;  // factor of the size
    kit::Length width = kit::Fill;
    kit::Color text_color = kit::Color::rgb8(212, 228, 250);
    kit::Color selection_color = kit::Color::rgb8(0, 245, 212, 0.35f);
};

kit::Widget selectable_text(SelectableText st);

}  // namespace tarnvik::ui::kit::selectable_text
