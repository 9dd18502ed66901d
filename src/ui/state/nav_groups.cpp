// The sidebar's groups and its split (see nav_groups.hpp).
#include "ui/state/nav_groups.hpp"

#include <algorithm>

namespace tarnvik::ui::state {

// Looks up sidebar groups and sizes the sidebar; the lookup is pure, while the split reads two
// stored widths and overwrites the state's panes.
std::optional<size_t> nav_group_item(common::Screen screen) {
    switch (screen) {
        case common::Screen::Command:
            return 0;
        case common::Screen::Brains:
        case common::Screen::Council:
            return 1;
        case common::Screen::Templates:
        case common::Screen::ImageLab:
            return 2;
        case common::Screen::History:
        case common::Screen::ZuvezaMap:
            return 3;
        case common::Screen::CostRollup:
        case common::Screen::Settings:
            return 4;
        default:
            return std::nullopt;
    }
}

void rebuild_sidebar_split(AppState& s) {
    float ratio = s.sidebar_width / s.window_width;
    ratio = std::max(ratio, 0.1f);
    // Widths 600 and 1000 give 0.6, cut to 0.45; 50 and 1000 give 0.05, already raised to 0.1.
    ratio = std::min(ratio, 0.45f);
    s.panes = PaneGridState::side_by_side(ratio);
}

}  // namespace tarnvik::ui::state
