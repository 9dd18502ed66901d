#pragma once
// The first-run guide's messages: the variants of `OnboardingMessage`, in their fixed order.
// The shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <variant>

#include "ui/common/record_macros.hpp"

#define TARNVIK_ONBOARDING_MESSAGES(X, Y, c) \
    X(c, Next)                               \
    Y(c, Back)                               \
    Y(c, Skip)                               \
    Y(c, Finish)                             \
    Y(c, ConfigureBrains)                    \
    Y(c, ExportDiagnostics)

namespace tarnvik::ui::onboarding {

// The guide's footer, its two ways out of the last step and the report export of the
// diagnosis step.
TARNVIK_DECLARE_SUM_TYPE(OnboardingMessage, onboarding_msg, TARNVIK_ONBOARDING_MESSAGES)
static_assert(std::variant_size_v<OnboardingMessage::Variant> == 6);

}  // namespace tarnvik::ui::onboarding
