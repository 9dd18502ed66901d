#pragma once
// The first-run guide as the root view places it: four steps (welcome, what leaves the
// machine, a local diagnosis with the support-report export, where to begin). A pure view of
// the guide's state; every control emits a message of the guide.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/common/brains.hpp"
#include "ui/common/vram_records.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/onboarding/message.hpp"

namespace tarnvik::ui::onboarding {

using El = kit::Element<OnboardingMessage>;

// `local_model_configured`: the last read found the configured local model's file; `keys`: how
// far the keys behind `credentials` are known (until read, a missing key is no missing key).
El onboarding_view(bool dark, uint8_t step, const std::optional<common::HardwareProfile>& hardware,
                   const common::ProviderCredentials& credentials, const common::KeysRead& keys,
                   bool local_model_configured,
                   const std::optional<std::string>& diagnostics_status);

// The configured AIs the diagnosis counts: the six provider keys, the compact student's
// folder and a configured local model (custom brains and the hosted service are not).
unsigned configured_ai_count(const common::ProviderCredentials& credentials,
                             bool local_model_configured);

}  // namespace tarnvik::ui::onboarding
