// The constructors, copies, moves and destructors of `TemplatesMessage`: the only place that
// instantiates them.
#include "ui/screens/templates/message.hpp"

namespace tarnvik::ui::templates {

TARNVIK_DEFINE_SUM_TYPE(TemplatesMessage, templates_msg, TARNVIK_TEMPLATES_MESSAGES)

}  // namespace tarnvik::ui::templates
