// The constructors of `Message`, one per variant, apart from its copy and move (message.cpp):
// each half of the large variant then compiles on its own.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

TARNVIK_DEFINE_SUM_TYPE_CONSTRUCTORS(Message, msg, TARNVIK_APP_MESSAGES)

}  // namespace tarnvik::ui::state
