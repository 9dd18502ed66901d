#pragma once
// A message from inside a custom widget (kit/custom.hpp), sent as its element's own: the
// mappers above the element apply to it as to a button's press.
#include "ui/kit/message.hpp"

class QWidget;

namespace tarnvik::ui::kit::qt {

// `inside` is the custom widget or a widget within it; nothing is sent once its element is
// gone from the window.
void send_from(QWidget* inside, const AnyMessage& message);

}  // namespace tarnvik::ui::kit::qt
