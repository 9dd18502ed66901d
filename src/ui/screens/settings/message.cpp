// The constructors, copies, moves and destructors of `SettingsMessage`: the only place that
// instantiates them.
#include "ui/screens/settings/message.hpp"

namespace tarnvik::ui::settings {

TARNVIK_DEFINE_SUM_TYPE(SettingsMessage, settings_msg, TARNVIK_SETTINGS_MESSAGES)

}  // namespace tarnvik::ui::settings
