// The constructors, copies, moves and destructors of `CouncilMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/council/message.hpp"

namespace tarnvik::ui::council {

TARNVIK_DEFINE_SUM_TYPE(CouncilMessage, council_msg, TARNVIK_COUNCIL_MESSAGES)

}  // namespace tarnvik::ui::council
