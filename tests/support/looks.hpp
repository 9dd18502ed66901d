#pragma once
// The looks a view tree's nodes would be drawn with, worked out from their style handles
// under either theme, and the checks of the shared looks the screens name.
#include <gtest/gtest.h>

#include "ui/kit/inspect.hpp"
#include "ui/kit/node.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::testing {

inline ui::kit::ContainerAppearance container_look(const ui::kit::Node& n, bool dark) {
    const auto& style = n.as<ui::kit::ContainerProps>().style;
    return style.fn(*ui::theme::build_app_theme(dark), style.value);
}

inline ui::kit::TextInputAppearance field_look(const ui::kit::Node& n, ui::kit::InputStatus status,
                                               bool dark) {
    const auto& style = n.as<ui::kit::TextInputProps>().style;
    return style.fn(*ui::theme::build_app_theme(dark), status, style.value);
}

// The icon tile of a row that leads with one: the first container of the nearest row that
// holds `found` (a title beside the tile).
inline const ui::kit::Node* icon_tile_of(const ui::kit::Found& found) {
    for (const ui::kit::Node* n : found.path_up) {
        if (n->kind != ui::kit::Kind::Row) continue;
        for (const auto& child : n->children)
            if (child->kind == ui::kit::Kind::Container) return child.get();
        return nullptr;
    }
    return nullptr;
}

// The shell's text field look that the composers of the dashboard and of the model store
// wear: a rounded rectangle (radius 8) on a deep fill, a faint border that turns blue only
// when focused.
inline void expect_composer_input_look(const ui::kit::Node& field) {
    using ui::kit::Color;
    using ui::kit::InputStatus;
    for (const bool dark : {true, false}) {
        const auto idle = field_look(field, InputStatus::Active, dark);
        EXPECT_EQ(idle.border.radius, ui::kit::Radius(8)) << dark;
        EXPECT_EQ(idle.border.width, 1.0f) << dark;
        EXPECT_EQ(idle.background, ui::kit::Background(dark ? Color::rgb8(1, 15, 31, 0.55f)
                                                            : Color::rgb8(244, 249, 245, 0.88f)))
            << dark;
        EXPECT_EQ(idle.border.color,
                  dark ? Color::rgb8(255, 255, 255, 0.08f) : Color::rgb8(195, 210, 201))
            << dark;
        const auto focused = field_look(field, InputStatus::Focused, dark);
        EXPECT_EQ(focused.border.color, Color::rgb8(0, 187, 249, 0.75f)) << dark;
        EXPECT_EQ(focused.border.width, 1.0f) << dark;
        EXPECT_EQ(focused.border.radius, ui::kit::Radius(8)) << dark;
    }
}

}  // namespace tarnvik::testing
