#pragma once
// The sidebar, the left pane of the window: the brand block, the navigation in five
// collapsible groups, the theme switch with the Settings button, and the operator card.
#include <array>
#include <string_view>

#include "ui/common/language.hpp"
#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

struct NavItem {
    common::Screen screen;
    std::string_view icon;
    common::Tr tooltip;
};

struct NavGroup {
    common::Tr label;
    std::string_view icon;
    std::vector<NavItem> items;
};

// The static navigation table, in order.
const std::array<NavGroup, 5>& nav_groups();

El sidebar_view(const state::AppState& s);

}  // namespace tarnvik::ui::layout
