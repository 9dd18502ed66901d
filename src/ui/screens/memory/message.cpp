// The constructors, copies, moves and destructors of `ZuvezaPanelMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/memory/message.hpp"

namespace tarnvik::ui::memory {

TARNVIK_DEFINE_SUM_TYPE(ZuvezaPanelMessage, zuveza_msg, TARNVIK_ZUVEZA_MESSAGES)

}  // namespace tarnvik::ui::memory
