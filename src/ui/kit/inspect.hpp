#pragma once
// Reading a view tree without a display: find a text, the button with a label, the field
// with a placeholder, and read the message it would emit, mapped up to the root's type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/element.hpp"

namespace tarnvik::ui::kit {

struct Found {
    const Node* node = nullptr;
    std::vector<const Node*> path_up;  // the node, its parent, ..., the root

    explicit operator bool() const { return node != nullptr; }

    // The message of a press (button or mouse area); none when it has none.
    template <class M>
    std::optional<M> press_message() const {
        return typed<M>(raw_press());
    }
    template <class M>
    std::optional<M> submit_message() const {
        return typed<M>(raw_submit());
    }
    // The message a text input, editor or pick list emits for `text`.
    template <class M>
    std::optional<M> input_message(std::string text) const {
        return typed<M>(raw_input(std::move(text)));
    }
    template <class M>
    std::optional<M> toggle_message(bool on) const {
        return typed<M>(raw_toggle(on));
    }
    // Sliders and pane splits.
    template <class M>
    std::optional<M> value_message(float v) const {
        return typed<M>(raw_value(v));
    }

    // Whether the button or field would take input (it has a message).
    bool enabled() const;

    AnyMessage raw_press() const;
    AnyMessage raw_submit() const;
    AnyMessage raw_input(std::string text) const;
    AnyMessage raw_toggle(bool on) const;
    AnyMessage raw_value(float v) const;

  private:
    template <class M>
    static std::optional<M> typed(const AnyMessage& m) {
        if (const M* p = m.get<M>()) return *p;
        return std::nullopt;
    }
};

// The first node, in depth-first order, whose shown text equals `text` (texts, selectable
// texts, button labels are texts inside the button).
Found find_text(const ElementBase& root, std::string_view text);
// The first whose shown text contains `needle`.
Found find_text_containing(const ElementBase& root, std::string_view needle);
// The first button whose accessible name (label or given name) equals `label`.
Found find_button(const ElementBase& root, std::string_view label);
// The first text input, editor or pick list whose accessible name equals `name` (the
// placeholder unless a name was given).
Found find_field(const ElementBase& root, std::string_view name);
Found find_id(const ElementBase& root, std::string_view id);
// The n-th node of a kind, depth-first.
Found find_kind(const ElementBase& root, Kind kind, size_t n = 0);
size_t count_kind(const ElementBase& root, Kind kind);
// Every shown text, depth-first.
std::vector<std::string> all_texts(const ElementBase& root);
// Interactive nodes without an accessible name (a screen's test should find none).
std::vector<const Node*> unnamed_interactive(const ElementBase& root);

}  // namespace tarnvik::ui::kit
