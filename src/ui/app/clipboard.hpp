#pragma once
// Writing the standard clipboard from a task. The GUI host installs the writer when it
// starts; the copy task runs at once on the thread that runs the update's tasks (the GUI
// thread), where the clipboard may be used.
#include <functional>
#include <string>

#include "ui/state/app_state.hpp"

namespace tarnvik::ui::app {

using ClipboardWriter = std::function<void(const std::string&)>;

// Replaces the writer (none: copies are dropped).
void set_clipboard_writer(ClipboardWriter writer);

// A task named "clipboard.copy" that writes `text` and yields no message.
state::AppTask copy_to_clipboard_task(std::string text);

}  // namespace tarnvik::ui::app
