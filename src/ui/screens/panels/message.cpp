// The constructors, copies, moves and destructors of `PanelsMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/panels/message.hpp"

namespace tarnvik::ui::panels {

TARNVIK_DEFINE_SUM_TYPE(PanelsMessage, panels_msg, TARNVIK_PANELS_MESSAGES)

}  // namespace tarnvik::ui::panels
