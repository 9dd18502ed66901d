#pragma once
// Qt-side access to a host, for tests, the screenshot tool and the application window.
#include <QImage>
#include <QWidget>
#include <optional>
#include <string_view>

#include "ui/kit/qt/host.hpp"

namespace tarnvik::ui::kit::qt {

// The host's root widget (a plain QWidget holding the mounted tree).
QWidget* root_widget(Host& host);
// The widget mounted for the element with this id (for a text input, its QLineEdit's
// holder; see focus_target), or null.
QWidget* widget_for_id(Host& host, std::string_view id);
// The widget that takes keyboard focus for this element (the line edit of a text input).
QWidget* focus_target(QWidget* mounted);
// Whether translucent windows show as such (a compositing manager runs): tooltips draw
// their shadow only then. `override_compositing` fixes the answer (tests); nullopt asks the
// display again.
bool compositing_running();
void override_compositing(std::optional<bool> running);
// Lays the root out at this size and renders it into an image.
QImage grab(Host& host, int width, int height, qreal scale = 1.0);

}  // namespace tarnvik::ui::kit::qt
