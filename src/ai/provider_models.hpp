#pragma once
// What the system knows of each built-in provider by its id ("opencode", "moonshot",
// "openai", "zai", "anthropic", "gemini"): the model in use, the curated model tables with
// their panel labels, the built-in prices, the provider an endpoint host belongs to, and
// the filter that tells chat models from the rest of an account's model list. Provider ids
// compare exactly and case-sensitively. Everything here is pure except provider_model,
// which reads the process environment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai {

// "opencode" and "zai" default to "glm-5.2", "moonshot" to "kimi-k2.7-code", "openai" to
// "gpt-5.6-luna", "anthropic" to "claude-haiku-4-5", "gemini" to "gemini-3.5-flash". The
// provider's override variable wins when it is set, valid UTF-8 and not blank (returned as
// set, untrimmed). Any other id gives "" without reading the environment.
std::string provider_model(std::string_view provider_id);

// One row of a provider's curated model table.
struct CuratedModel {
    std::string_view id;
    std::string_view label;  // as the Brains panel shows it
    bool deprecated = false;
};

// The provider's curated table in its fixed order; "zai" and "opencode" share one table.
// Empty for any other id.
std::span<const CuratedModel> curated_provider_models(std::string_view provider_id);

// US dollars per million tokens.
struct ModelPrice {
    double input = 0.0;
    double output = 0.0;
    bool operator==(const ModelPrice&) const = default;
};

// The built-in price of an exact model id; else 0/0 for an id containing "nimbrel" or
// "gguf" (case-sensitive); else none (OpenAI and Gemini models have no built-in price).
std::optional<ModelPrice> model_price_per_mtok(std::string_view model_id);

enum class ModelAvailability : uint8_t {
    Listed = 0,              // the account lists it, or no listing is known
    MissingFromAccount = 1,  // a listing is known and lacks the curated model
    NewInAccount = 2,        // listed by the account, not curated
};

// One model choice of a provider in the Brains panel.
struct ProviderModelOption {
    std::string id;
    std::string label;
    bool deprecated = false;
    ModelAvailability availability = ModelAvailability::Listed;
    bool operator==(const ProviderModelOption&) const = default;
};

inline constexpr std::string_view kNewInAccountLabel = "novo na conta · não curado";
// At most this many listed-but-not-curated chat models are offered.
inline constexpr size_t kMaxNewInAccountOptions = 9;

// The curated rows of the provider, each marked Listed or MissingFromAccount against the
// listing (a dated snapshot "-2…"/"@2…", "-001" or "-latest" of a curated id counts as
// that id), then up to 9 listed chat models that are not curated (byte order, no
// duplicates). `listed` is null when the provider was never synced: every curated row is
// then Listed and nothing is added.
std::vector<ProviderModelOption> provider_model_label(std::string_view provider_id,
                                                      const std::vector<std::string>* listed);

// The built-in provider an endpoint host belongs to, by its lower-cased name: the OpenAI,
// Anthropic and Google API domains, "moonshot" or "kimi", the Z.ai domain or "bigmodel",
// "opencode"; none for every other host.
std::optional<std::string_view> provider_from_host(std::string_view host);

// True when an id that an account lists is a chat model of the provider: no embedding,
// speech, image, moderation, realtime or search model, no dated snapshot (more than five
// digits with "-20"/"@20"), and the provider's own name prefix ("glm", "gpt-"/"o",
// "gemini-", "kimi"/"moonshot", "claude-"). For any other provider id only the first two
// tests apply.
bool is_chat_model_id(std::string_view provider_id, std::string_view model_id);

}  // namespace tarnvik::ai
