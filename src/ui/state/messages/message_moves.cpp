// The moves and the destructor of `Message`, apart from its copies (message.cpp).
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

}  // namespace tarnvik::ui::state
