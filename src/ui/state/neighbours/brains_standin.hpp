#pragma once
// Stand-in for the brains layer's share that the shell uses, until the brains layer
// provides it: the provider settings record and its builder, the custom brain record, the
// catalogue entry, and the two text helpers for finished answers and provider failures.
// Names, fields and behaviour are the brains layer's; when it lands these become aliases of
// its types and calls of its functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ui::state {

// One custom OpenAI-compatible brain as listed (its secret already read from the vault).
struct CustomBrain {
    int64_t id = 0;
    std::string name;
    std::string base_url;
    std::string model;
    std::string api_key;
    std::string secret_ref;
    std::string auth_kind = "api_key";
};

// What the system knows of its providers; built afresh by provider_credentials_from_env.
struct ProviderCredentials {
    std::string moonshot_base_url;
    std::string zai_base_url;
    std::string moonshot_model;
    std::string openai_model;
    std::string anthropic_model;
    std::string gemini_model;
    std::string zai_model;
    std::string hosted_model;
    std::string opencode_base_url;
    std::string opencode_model;
    std::vector<CustomBrain> custom_brains;
    std::optional<std::string> openai_key;
    std::optional<std::string> anthropic_key;
    std::optional<std::string> gemini_key;
    std::optional<std::string> moonshot_key;
    std::optional<std::string> zai_key;
    std::optional<std::string> hosted_url;
    std::optional<std::string> hosted_token;
    std::optional<std::string> student_artifact_dir;
    std::optional<std::string> opencode_key;
};

// The model in use for a provider: its override variable when set and not blank, else the
// built-in default; empty for an unknown provider.
std::string provider_model(std::string_view provider_id);

// Keys from the credential store, hosts fixed, models from the environment; custom brains
// empty (the caller fills them).
ProviderCredentials provider_credentials_from_env();

// One selectable brain of the catalogue (the fields the shell reads).
struct BrainEntry {
    std::string id;
    std::string label;
    std::string model;
    std::string provider;
};

// Every brain the operator can pick by id, in catalogue order: each keyed cloud provider's
// configured model, each usable custom brain, the local GGUF model, the compact student.
std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& credentials);

// The answer without its "<think>" … "</think>" blocks (an unclosed block drops the rest),
// trimmed of Unicode white space.
std::string strip_think_blocks(std::string_view text);

// The operator text for a raw provider or runtime failure (never the input itself).
std::string humanize_provider_error(std::string_view raw);

}  // namespace tarnvik::ui::state
