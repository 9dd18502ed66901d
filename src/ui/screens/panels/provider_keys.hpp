#pragma once
// Which stored key a built-in provider uses, in one place for the cards, the brain test and
// the model sync: the credential store entries only, never the environment. OpenAI takes
// the project key when one is stored, else the plain key, as the routing layer does. And the
// one key save, which the key form and the quick key entry both call.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ui/services/key_save.hpp"

namespace tarnvik::ui::panels {

struct PanelsState;

// The six cloud provider ids in card order.
std::span<const std::string_view> cloud_provider_ids();

// The key names of a provider, most preferred first; empty for any other id.
std::span<const std::string_view> provider_key_names(std::string_view provider_id);

// The provider's key from the credential store (blocking), or none.
std::optional<std::string> read_provider_key(std::string_view provider_id,
                                             std::string_view vault_service);

using services::key_save_task;
using services::KeySave;
using services::wipe_secret;

// The one key save (ui/services/key_save.hpp) on the panels' keyring lane and service.
KeySave key_save(PanelsState& s, std::string_view name, std::string& secret);

}  // namespace tarnvik::ui::panels
