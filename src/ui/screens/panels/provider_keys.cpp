/*
 * Maps each cloud provider id to the credential names it may use and reads stored keys through
 * that one table. A lookup walks the names in order and stops at the first that yields a key, so
 * the raw read and the masked list for the cards follow the same preference. The masked list is
 * built with a reader supplied by the caller and replaces the list in the panels state in one
 * move, after which the path values are read. Saving goes through the keyring lane and vault
 * service held in that same state.
 */
#include "ui/screens/panels/provider_keys.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "envstore/dotenv/dotenv.hpp"
#include "process_security/credential_store.hpp"
#include "ui/screens/panels/panels.hpp"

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

void show_stored_keys(
    PanelsState& s, const std::function<std::optional<std::string>(std::string_view name)>& read) {
    StoredKeys keys;
    for (auto id : cloud_provider_ids()) {
        // Every cloud id gets an entry, even when no name yields a key.
        StoredKey k;
        for (auto name : provider_key_names(id)) {
            if (auto got = read(name)) {
                k.present = true;
                k.masked = envstore::mask_secret_for_display(*got);
                // The mask has to be taken before the wipe, since it is built from the clear text.
                // Only the masked form is kept in the state.
                wipe_secret(*got);
                break;
            }
        }
        keys.emplace(std::string(id), std::move(k));
    }
    s.stored_keys = std::move(keys);
    // A path row is a variable of the environment.
    read_path_values(s);
}

}  // namespace tarnvik::ui::panels
