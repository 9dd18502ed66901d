#pragma once
// Route choice: what the system knows of its providers, the AUTO rule, the local and the
// hosted routes, and the one place that turns a route and a request into a brain stream.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/brain_seams.hpp"
#include "ai/custom_brain.hpp"
#include "ai/provider_http.hpp"
#include "ai/stream/brain_stream.hpp"

namespace tarnvik::ai {

// What the system knows of its providers, built afresh by provider_credentials_from_env.
// Holds secrets: never log it or show it.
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
    std::vector<CustomBrain> custom_brains;  // the caller fills them (ascending id)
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

// The provider keys alone, as one read of the credential store found them: what a read of
// the keys hands back, to join the settings held when it lands. Holds secrets.
struct ProviderKeys {
    std::optional<std::string> openai;
    std::optional<std::string> anthropic;
    std::optional<std::string> gemini;
    std::optional<std::string> moonshot;
    std::optional<std::string> zai;
    std::optional<std::string> hosted_token;
    std::optional<std::string> opencode;
};

// The fixed bases; tests replace them with loopback stand-ins.
struct ProviderBases {
    std::string moonshot = std::string(kMoonshotBaseUrl);
    std::string zai = std::string(kZaiBaseUrl);
    std::string opencode = std::string(kOpenCodeBaseUrl);
};

// Reads a managed credential by name ("OPENAI_API_KEY"); none when absent.
using CredentialReader = std::function<std::optional<std::string>(std::string_view name)>;

// The credential store's built-in keys (process_security::load_builtin_credential).
std::optional<std::string> read_builtin_credential(std::string_view name);

// Keys come from the credential store only, never from the environment.
ProviderCredentials provider_credentials_from_env(
    const CredentialReader& read_credential = read_builtin_credential,
    const ProviderBases& bases = {});

// The settings of `held` taken again from the environment (a model, a path changed), with
// the keys and bases `held` has: no keyring call.
ProviderCredentials provider_settings_again(const ProviderCredentials& held);

// The provider keys through `read` (the project key of OpenAI before its plain key).
ProviderKeys read_provider_keys(const CredentialReader& read_credential);
// `c` takes the keys of `keys`; its settings and bases stay as they are.
void take_provider_keys(ProviderCredentials& c, ProviderKeys keys);

// The variable trimmed of white space; none when unset, not UTF-8 or blank.
std::optional<std::string> env_value_trimmed(std::string_view name);

// The local GGUF model of TARNVIK_GGUF_MODEL, when it names a file.
std::optional<BrainRoute> local_gguf_route();
// The route of the local model `model` as the caller last read it (none: no local model);
// the file is not looked at again.
std::optional<BrainRoute> local_gguf_route(const std::optional<std::filesystem::path>& model);

// AUTO: a code-or-long prompt goes to Moonshot when keyed; otherwise the first of OpenCode
// Zen, Z.ai, OpenAI, the first custom brain, the local GGUF model (`local`), the compact
// student.
std::optional<BrainRoute> route_prompt(
    const ProviderCredentials& credentials, std::string_view prompt,
    std::string_view openai_chat_completions_url = kOpenAiChatCompletionsUrl,
    const std::optional<BrainRoute>& local = local_gguf_route());

// The hosted Nimbrel service, when its URL validates and its token is stored.
std::optional<BrainRoute> hosted_service_route(const ProviderCredentials& credentials);

// The right stream for the route: the cloud stream, the local GGUF stream, the compact
// student's, or one Failed event. Starts no work.
BrainStreamPtr open_brain_stream(const BrainRoute& route, ChatRequest request,
                                 runtime::CancelHandle cancel, const BrainSeams& seams = {});

inline constexpr std::string_view kImageNeedsLocalText =
    "entrada de imagem exige um modelo GGUF local com projetor multimodal";
inline constexpr std::string_view kLocalRouteWithoutPathText =
    "A rota GGUF local não preservou o caminho do modelo.";

}  // namespace tarnvik::ai
