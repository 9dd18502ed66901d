#pragma once
// The chat's file picker on Qt: a window-modal "Anexar arquivo ao chat" dialog for one
// existing file (Qt hands it to the desktop portal where the platform theme does), opened
// on the GUI thread while the asking worker waits for its answer.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <optional>

namespace tarnvik::ui::app {

// Opens the dialog over `parent` (read on the GUI thread only) from any thread but the GUI thread
// and waits for it; none when it closes without a file (or the application goes away first).
std::optional<std::filesystem::path> pick_file_with_qt_dialog(QPointer<QWidget> parent);

}  // namespace tarnvik::ui::app
