#pragma once
// What assistive technology reads from the kit's widgets where Qt's own accessible
// interfaces read something else: a pick list is named by its given name (Qt names a combo
// box by its current text) with the choice as its value, and a slider tells the value the
// view shows rather than the step index behind it.

namespace tarnvik::ui::kit::qt {

// Installs the kit's accessible interfaces once per process (the host calls it).
void install_accessible_interfaces();

}  // namespace tarnvik::ui::kit::qt
