#pragma once
// Keyboard and window events as the key-and-window listener sees them.
#include <cstdint>
#include <string>
#include <variant>

namespace tarnvik::ui::kit {

enum class Key : uint8_t {
    Character,  // see `text`
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    Home,
    End,
    PageUp,
    PageDown,
    Other,
};

struct Modifiers {
    bool shift = false, ctrl = false, alt = false, logo = false;
    bool operator==(const Modifiers&) const = default;
};

struct KeyPressed {
    Key key = Key::Other;
    std::string text;  // the character(s) of a character key, without Ctrl's control code
    Modifiers modifiers;
};

struct WindowResized {
    float width = 0, height = 0;
};

struct WindowFocusChanged {
    bool focused = false;
};

using Event = std::variant<KeyPressed, WindowResized, WindowFocusChanged>;

}  // namespace tarnvik::ui::kit
