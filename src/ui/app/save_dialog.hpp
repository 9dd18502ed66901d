#pragma once
// The support report's save dialog on Qt: a window-modal save-file dialog with a suggested
// name, opened on the GUI thread while the asking task waits. Qt reaches the desktop portal
// where the platform theme does and shows its own dialog where that fails.
#include <QPointer>
#include <QWidget>

#include "ui/diagnostics/save_choice.hpp"

namespace tarnvik::ui::app {

// Called off the GUI thread; CouldNotShow when there is no application to show it in or
// the request was dropped with the event loop.
diagnostics::SaveChoice choose_save_file_with_qt_dialog(QPointer<QWidget> parent,
                                                        std::string_view title,
                                                        std::string_view suggested_name);

}  // namespace tarnvik::ui::app
