#pragma once
// Which brain answers a chat turn: the routes of the configured providers, the cheap and
// the frontier orders of the automatic routing, the complexity test, the brain picker's
// labels and the route behind each of them. Pure: they read the provider settings and the
// configured local model, and do no network or database work.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/routes.hpp"

namespace tarnvik::ai {

// The chat-completions URL of an OpenAI-compatible base URL; none when the base fails the
// endpoint policy or the path cannot be joined.
std::optional<std::string> provider_completions_endpoint(std::string_view base_url);

// Long (CJK ideographs weigh 4), two or more question marks, or one of the analysis
// keywords (Portuguese, English, Chinese).
bool is_complex_prompt(std::string_view prompt);

// The routes of single providers; none without their key (or their endpoint).
std::optional<BrainRoute> openai_route(const ProviderCredentials& c);
std::optional<BrainRoute> moonshot_route(const ProviderCredentials& c);
std::optional<BrainRoute> zai_route(const ProviderCredentials& c);
std::optional<BrainRoute> opencode_route(const ProviderCredentials& c);
std::optional<BrainRoute> compact_student_route(const ProviderCredentials& c);
std::optional<BrainRoute> custom_brain_route(const CustomBrain& brain);

// Tier 0: the local model (`local`), else Z.ai, else OpenAI, else the frontier order. A keyed
// provider whose endpoint is unusable gives no route (no fall-through).
std::optional<BrainRoute> route_for_simple_prompt(
    const ProviderCredentials& c, const std::optional<BrainRoute>& local = local_gguf_route());
// The first keyed of OpenCode Zen, Moonshot, OpenAI, Z.ai.
std::optional<BrainRoute> route_for_complex_prompt(const ProviderCredentials& c);

// The text of a picker label before its first " — " (the whole label without one).
std::string_view brain_label_head(std::string_view label);
// The route of a picker label, looked up by its head ("GGUF Local": `local`).
std::optional<BrainRoute> route_for_brain_label(
    const ProviderCredentials& c, std::string_view label,
    const std::optional<BrainRoute>& local = local_gguf_route());
// "AUTO", then one label per configured brain.
std::vector<std::string> brain_picker_labels(const ProviderCredentials& c);

// "openai" OPENAI_API_KEY, "moonshot" MOONSHOT_API_KEY, "zai" ZAI_API_KEY; else none.
std::optional<std::string_view> provider_key_env_var(std::string_view provider_id);

// Whether any cloud brain is reachable: a key of OpenAI, Moonshot, Z.ai or OpenCode, a
// custom brain, or the hosted service's URL with its token.
bool any_cloud_brain_configured(const ProviderCredentials& c);

}  // namespace tarnvik::ai
