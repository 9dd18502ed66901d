#pragma once
// The Settings screen: appearance, language, the saving switches, the providers' status,
// the system facts and the support report export. Every control emits a SettingsMessage,
// which the shell maps.
#include <optional>
#include <string>

#include "ai/routes.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/settings/message.hpp"

namespace tarnvik::ui::settings {

using SettingsElement = kit::Element<SettingsMessage>;

// What the screen shows, filled by the shell. The facts of the file system come from the
// job of jobs.hpp, which runs when the screen opens.
struct SettingsViewInput {
    bool dark_theme = true;
    float sidebar_width = 0;
    bool cascade_enabled = false;
    bool economy_output = false;
    bool pixelpack = false;
    const ai::ProviderCredentials& credentials;
    // How far the stored keys are known: a key not found is missing only once they are read.
    const common::KeysRead& keys;
    // The database file the facts job found, else the pool's; none when neither is known.
    std::optional<std::string> db_path;
    // Whether the facts job has completed, and the image engine it found or would look for.
    bool facts_loaded = false;
    const std::optional<std::string>& engine_path;
    const std::optional<std::string>& engine_candidate;
    // The last support report export's outcome.
    const std::optional<common::UiText>& diagnostics_status;
};

SettingsElement config_view(const SettingsViewInput& in);

}  // namespace tarnvik::ui::settings
