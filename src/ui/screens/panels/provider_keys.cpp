#include "ui/screens/panels/provider_keys.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "ai/gguf/status.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "process_security/credential_store.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/services/credentials_read.hpp"

namespace tarnvik::ui::panels {
namespace {

constexpr std::array<std::string_view, 6> kCloudIds = {"opencode", "moonshot",  "zai",
                                                       "openai",   "anthropic", "gemini"};
constexpr std::array<std::string_view, 2> kOpenAiKeys = {"OPENAI_PROJECT_API_KEY",
                                                         "OPENAI_API_KEY"};
constexpr std::array<std::string_view, 1> kOpenCodeKeys = {"OPENCODE_API_KEY"};
constexpr std::array<std::string_view, 1> kMoonshotKeys = {"MOONSHOT_API_KEY"};
constexpr std::array<std::string_view, 1> kZaiKeys = {"ZAI_API_KEY"};
constexpr std::array<std::string_view, 1> kAnthropicKeys = {"ANTHROPIC_API_KEY"};
constexpr std::array<std::string_view, 1> kGeminiKeys = {"GEMINI_API_KEY"};

}  // namespace

std::span<const std::string_view> cloud_provider_ids() {
    return kCloudIds;
}

std::span<const std::string_view> provider_key_names(std::string_view id) {
    if (id == "openai") return kOpenAiKeys;
    if (id == "opencode") return kOpenCodeKeys;
    if (id == "moonshot") return kMoonshotKeys;
    if (id == "zai") return kZaiKeys;
    if (id == "anthropic") return kAnthropicKeys;
    if (id == "gemini") return kGeminiKeys;
    return {};
}

std::optional<std::string> read_provider_key(std::string_view provider_id,
                                             std::string_view vault_service) {
    for (auto name : provider_key_names(provider_id)) {
        if (auto key = process_security::load_builtin_credential(name, vault_service)) return key;
    }
    return std::nullopt;
}

KeySave key_save(PanelsState& s, std::string_view name, std::string& secret) {
    return services::key_save(*s.keyring_lane, s.vault_service, name, secret);
}

PanelsTask read_stored_keys_task(PanelsState& s) {
    return PanelsTask::perform(
        "panels.read_stored_keys", runtime::PoolKind::Blocking,
        [service = s.vault_service, read = ++s.stored_keys_read,
         local_read = ++s.local_model_read]() -> PanelsMessage {
            auto local = ai::gguf::local_model_facts();
            StoredKeys keys;
            services::KeyringReader reader(service);
            for (auto id : cloud_provider_ids()) {
                StoredKey k;
                for (auto name : provider_key_names(id)) {
                    if (auto got = reader(name)) {
                        k.present = true;
                        k.masked = envstore::mask_secret_for_display(*got);
                        wipe_secret(*got);
                        break;
                    }
                }
                keys.emplace(std::string(id), std::move(k));
            }
            return panels::panels_msg::StoredKeysRead{read, std::move(keys), local_read,
                                                      std::move(local)};
        },
        // Nothing read: the cards keep what they showed.
        [read = s.stored_keys_read, local_read = s.local_model_read](const std::string&) {
            return PanelsMessage{
                panels::panels_msg::StoredKeysRead{read, std::nullopt, local_read, std::nullopt}};
        });
}

}  // namespace tarnvik::ui::panels
