#pragma once
// The memory screen's view: counters, search, the new-memory form, the result rows with
// correction and removal, and the 3D map with its controls and side panel. A pure
// function of the state, the theme's dark flag and the animation clock.
#include <cstdint>
#include <string>

#include "ui/common/memory_records.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/memory/zuveza_panel.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::memory {

using MemoryElement = kit::Element<ZuvezaPanelMessage>;

// The element id of the map canvas.
inline constexpr std::string_view kMapCanvasId = "memory-map";

MemoryElement view_memory_panel(const ZuvezaPanelState& s, bool dark, float now);

// The spin time of the map: the clock (or the clock at the pause) minus the origin.
float map_spin_time(const ZuvezaPanelState& s, float now);

kit::Widget stat_card(const theme::ThemePalette& pal, std::string label, std::string value,
                      std::string note, bool highlighted);
MemoryElement slider_with_label(const theme::ThemePalette& pal, std::string label,
                                MemoryElement slider);
// "TIPO" and one button per kind (fact, preference, decision, task, episode).
MemoryElement memory_kind_chooser(const theme::ThemePalette& pal, common::MemoryKind current,
                                  ZuvezaPanelMessage (*make)(common::MemoryKind));

// Decimal digits grouped by three with "." and a leading "-" when negative.
std::string format_grouped_int(int64_t value);

}  // namespace tarnvik::ui::memory
