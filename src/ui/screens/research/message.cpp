// The constructors, copies, moves and destructors of `ScriptoriumPanelMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/research/message.hpp"

namespace tarnvik::ui::research {

TARNVIK_DEFINE_SUM_TYPE(ScriptoriumPanelMessage, scriptorium_msg, TARNVIK_SCRIPTORIUM_MESSAGES)

}  // namespace tarnvik::ui::research
