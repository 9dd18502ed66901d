// The constructors, copies, moves and destructors of `HistoryMessage`: the only place that
// instantiates them.
#include "ui/screens/history/message.hpp"

namespace tarnvik::ui::history {

TARNVIK_DEFINE_SUM_TYPE(HistoryMessage, history_msg, TARNVIK_HISTORY_MESSAGES)

}  // namespace tarnvik::ui::history
