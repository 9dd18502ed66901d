#pragma once
// Writing the standard clipboard from a task, through the services' writer (the window
// installs the toolkit's when it starts). The copy task runs at once on the thread that
// runs the update's tasks (the GUI thread), where the clipboard may be used.
#include <string>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

// A task named "clipboard.copy" that writes `text` with the services' writer (none: the
// copy is dropped) and yields no message.
state::AppTask copy_to_clipboard_task(const state::Services& services, std::string text);

}  // namespace tarnvik::ui::app
