// The constructors, copies, moves and destructors of `QuickStartMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/quick_start/message.hpp"

namespace tarnvik::ui::quick_start {

TARNVIK_DEFINE_SUM_TYPE(QuickStartMessage, quick_start_msg, TARNVIK_QUICK_START_MESSAGES)

}  // namespace tarnvik::ui::quick_start
