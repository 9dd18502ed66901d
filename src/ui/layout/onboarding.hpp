#pragma once
// The first-run guide as the root view places it. A stand-in until the home issue builds
// the guide's four steps: it shows which step the operator is on and offers the guide's
// actions (back, next, skip, finish, configure the brains), which the shell already
// handles and persists.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/layout/look.hpp"

namespace tarnvik::ui::layout {

El onboarding_view(bool dark, uint8_t step, const std::optional<state::HardwareProfile>& hardware,
                   const state::ProviderCredentials& credentials,
                   const std::optional<std::string>& diagnostics_status);

}  // namespace tarnvik::ui::layout
