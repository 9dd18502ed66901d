// The constructors, copies, moves and destructors of `OnboardingMessage`: the only place that
// instantiates them.
#include "ui/screens/onboarding/message.hpp"

namespace tarnvik::ui::onboarding {

TARNVIK_DEFINE_SUM_TYPE(OnboardingMessage, onboarding_msg, TARNVIK_ONBOARDING_MESSAGES)

}  // namespace tarnvik::ui::onboarding
