// The copies of `Message` (its constructors are in message_ctors.cpp, its moves and its
// destructor in message_moves.cpp): the only places that instantiate them, so files that make
// or pass messages stay light, and each third of the large variant compiles on its own. Each
// screen's own message type is defined in its folder.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

Message::Message(const Message&) = default;
Message& Message::operator=(const Message&) = default;

}  // namespace tarnvik::ui::state
