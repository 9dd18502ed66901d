#pragma once
// The sidebar's groups and its split with the content.
#include <cstddef>
#include <optional>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::state {

// The sidebar group that lists a screen: Command 0; Brains, Council 1; Templates 2;
// History, ZuvezaMap 3; CostRollup, Settings 4; the others none.
std::optional<size_t> nav_group_item(common::Screen screen);

// The split from the stored widths: sidebar width / window width, kept within 0.1..0.45.
void rebuild_sidebar_split(AppState& s);

}  // namespace tarnvik::ui::state
