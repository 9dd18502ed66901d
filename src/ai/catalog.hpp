#pragma once
// The brain catalogue: every brain the operator can pick by id, in a fixed order (each
// model of each keyed built-in provider, the usable custom brains, the configured local
// GGUF model, the compact student). The council fills its seat choices from it and
// resolves a seat's id against it. Pure and cheap: at most 256 model candidates per
// provider; only the local GGUF entry looks at the environment and the file system.
//
// Entries carry provider keys: never log them or show them.
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/custom_brain.hpp"
#include "ai/provider_http.hpp"
#include "ai/routes.hpp"
#include "ai/stream/chat_types.hpp"

namespace tarnvik::ai {

// Per provider id, the model ids that the account listed at its last successful sync, in
// the order of the listing. Kept by the Brains panel.
using SyncedModelLists = std::map<std::string, std::vector<std::string>, std::less<>>;

namespace transport {
// The four OpenAI-compatible providers and custom brains.
struct OpenAiCompatible {
    std::string base_url;
    std::string api_key;  // may be empty (a loopback server)
    bool operator==(const OpenAiCompatible&) const = default;
};
struct AnthropicNative {
    std::string api_key;
    bool operator==(const AnthropicNative&) const = default;
};
struct GeminiNative {
    std::string api_key;
    bool operator==(const GeminiNative&) const = default;
};
// The local GGUF model and the compact student, with their complete route.
struct Route {
    BrainRoute route;
    bool operator==(const Route&) const = default;
};
}  // namespace transport

// How a request reaches a brain. Variants in this order.
using BrainTransport = std::variant<transport::OpenAiCompatible, transport::AnthropicNative,
                                    transport::GeminiNative, transport::Route>;

// One selectable brain.
struct BrainEntry {
    // "{provider}:{model}" for the OpenAI-compatible providers, "anthropic:{model}",
    // "gemini:{model}", "custom:{id}:{model}", "local:gguf", "local:nimbrel".
    std::string id;
    // The provider's catalogue label, a custom brain's name, "GGUF Local", "Nimbrel Local".
    std::string label;
    // The model id sent to the brain (the local GGUF model's display name).
    std::string model;
    // The built-in provider id, "custom:{id}", "gguf" or "nimbrel".
    std::string provider;
    BrainTransport transport;
    bool operator==(const BrainEntry&) const = default;
};

// Longest model id and custom-brain label the catalogue takes, in Unicode scalar values.
inline constexpr size_t kMaxCatalogueModelChars = 256;
inline constexpr size_t kMaxCustomBrainLabelChars = 128;
// Candidates looked at per provider.
inline constexpr size_t kMaxCatalogueCandidates = 256;

// The model ids of a provider for the catalogue: the configured model, the curated ids
// that are not deprecated, then the synced ids, of which the first 256 candidates are
// looked at. A candidate is kept, untrimmed, when it is valid UTF-8, not blank, at most
// 256 characters, free of control characters (U+0000..U+001F, U+007F..U+009F) and not
// kept before.
std::vector<std::string> catalogue_model_ids(std::string_view provider_id,
                                             std::string_view configured_model,
                                             const SyncedModelLists& synced);

// Appends one OpenAI-compatible entry per model id: id "{provider}:{model}", the label,
// the model, the provider id, and the base URL with the key.
void push_provider_model_brains(std::vector<BrainEntry>& target, std::string_view provider_id,
                                std::string_view label, std::string_view base_url,
                                std::string_view api_key, std::vector<std::string> model_ids);

// The catalogue, in order: OpenCode Zen, Moonshot, OpenAI, ZAI, Anthropic, Gemini (each
// only with its key), the custom brains in list order (skipping a blank, over-long or
// control-holding model), the local GGUF model when TARNVIK_GGUF_MODEL names a file, and
// the compact student when its artefact folder is known. The OpenAI entries carry
// `openai_base_url` (the public base; tests pass a stand-in).
std::vector<BrainEntry> build_brain_catalog(const ProviderCredentials& credentials,
                                            const SyncedModelLists& synced,
                                            std::string_view openai_base_url = kOpenAiBaseUrl);

// The brain-test key of a custom brain: "custom:{id}".
std::string custom_brain_test_key(int64_t custom_brain_id);

// The Brains panel's verified count: the state keys of its built-in brain rows and the
// test key of each custom brain that `is_verified` accepts.
size_t custom_brain_keys(std::span<const std::string> builtin_row_keys,
                         std::span<const CustomBrain> custom_brains,
                         const std::function<bool(const std::string& key)>& is_verified);

}  // namespace tarnvik::ai
