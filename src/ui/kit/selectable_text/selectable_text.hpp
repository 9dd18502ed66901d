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
    // A piece of a longer text that several widgets show (a long chat entry): `whole` names
    // that text. Ctrl+A selects the whole, and every piece of it on screen shows it selected;
    // Ctrl+C then sends `copy_whole`, whose handler copies the whole text, since no piece
    // holds more than its own part. Empty: the text stands alone.
    std::string whole;
    kit::AnyMessage copy_whole;
};

kit::Widget selectable_text(SelectableText st);

// A piece of the longer text `whole`, whose copy is the message `copy_whole`.
template <class M>
kit::Element<M> selectable_piece(SelectableText st, std::string whole, M copy_whole) {
    st.whole = std::move(whole);
    st.copy_whole = kit::AnyMessage::of(std::move(copy_whole));
    return selectable_text(std::move(st));
}

}  // namespace tarnvik::ui::kit::selectable_text
