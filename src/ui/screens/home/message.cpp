// The constructors, copies, moves and destructors of `CathedralCommandMessage`: the only place that
// instantiates them, so files that make or pass its messages stay light.
#include "ui/screens/home/message.hpp"

namespace tarnvik::ui::home {

TARNVIK_DEFINE_SUM_TYPE(CathedralCommandMessage, command_msg, TARNVIK_COMMAND_MESSAGES)

}  // namespace tarnvik::ui::home
