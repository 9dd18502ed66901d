#pragma once
// The kit's demo view: every element kind and a good part of the style catalogue on one
// screen, in three languages and both themes. The screenshot tool renders it and the gui
// tests check its pixels and behaviour.
#include <string>
#include <vector>

#include "ui/kit/element.hpp"
#include "ui/theme/ambient.hpp"

namespace tarnvik::ui::kit::demo {

enum class Lang : uint8_t { Pt, En, Zh };

struct DemoMessage {
    enum class Type : uint8_t {
        Navigate,
        ComposerChanged,
        Send,
        KeyChanged,
        NotesChanged,
        Pick,
        Toggle,
        Slide,
        Resize,
        Copy,
        Hover,
        Attach
    } type = Type::Send;
    std::string text;
    float value = 0;
    bool operator==(const DemoMessage&) const = default;
};

struct DemoState {
    Lang lang = Lang::Pt;
    bool dark = true;  // the theme in use; views read its palette
    int screen = 3;
    std::string composer;
    std::string key;
    std::string notes;
    std::string picked = "AUTO";
    bool memory_on = true;
    float temperature = 0.7f;
    float split = 0.2f;
    float progress = 0.62f;
    float pulse = 0.5f;
    bool generating = false;
    std::vector<std::string> transcript;  // alternating user / answer
    theme::AmbientCache ambient;
};

DemoState demo_state(Lang lang, bool dark = true);

Element<DemoMessage> demo_view(const DemoState& s);

}  // namespace tarnvik::ui::kit::demo
