#pragma once
// The first-run guide's state and update. The guide is up from boot until it is skipped,
// finished or left for the Brains screen; its step and its end are stored as settings, which
// the shell writes.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/common/screen_update.hpp"
#include "ui/screens/onboarding/message.hpp"

namespace tarnvik::ui::onboarding {

inline constexpr uint8_t kLastStep = 3;

struct OnboardingState {
    bool active = true;
    uint8_t step = 0;  // 0 to kLastStep
};

// The guide as the stored settings leave it: done when `onboarding_v1_complete` is exactly
// "true", else up at the stored `onboarding_v1_step` (a whole number to 255, clamped to the
// last step; absent or unreadable: the first). Without a database it is up at the first.
OnboardingState from_settings(bool has_database, const std::optional<std::string>& complete,
                              const std::optional<std::string>& step);

using OnboardingUpdate = shell::ScreenUpdate<OnboardingMessage>;

// What the guide's update may use beside its state: nothing yet.
struct OnboardingContext {};

// Next and Back move the step while the guide is up and store it; Skip and Finish end it on
// the Council route, ConfigureBrains on the Brains route with the custom brains read again;
// the export is the shell's. Always the empty task.
OnboardingUpdate onboarding_update(OnboardingState& s, OnboardingMessage m,
                                   const OnboardingContext& ctx);

}  // namespace tarnvik::ui::onboarding
