#pragma once
// Which brain answers a chat turn: the routes of the configured providers, the cheap and
// the frontier orders of the automatic routing, the complexity test, the brain picker's
// labels and the route behind each of them. Pure: they read the provider settings and the
// configured local model, and do no network or database work. The routing of one send,
// which also reads and writes the application state, is `choose_chat_route` (ui/state).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/routes.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::chat {

using ai::BrainRoute;
using ai::ProviderCredentials;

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
std::optional<BrainRoute> custom_brain_route(const ai::CustomBrain& brain);

// Tier 0: the local model, else Z.ai, else OpenAI, else the frontier order. A keyed
// provider whose endpoint is unusable gives no route (no fall-through).
std::optional<BrainRoute> route_for_simple_prompt(const ProviderCredentials& c);
// The first keyed of OpenCode Zen, Moonshot, OpenAI, Z.ai.
std::optional<BrainRoute> route_for_complex_prompt(const ProviderCredentials& c);

// The text of a picker label before its first " — " (the whole label without one).
std::string_view brain_label_head(std::string_view label);
// The route of a picker label, looked up by its head.
std::optional<BrainRoute> route_for_brain_label(const ProviderCredentials& c,
                                                std::string_view label);
// "AUTO", then one label per configured brain.
std::vector<std::string> brain_picker_labels(const ProviderCredentials& c);

// "openai" OPENAI_API_KEY, "moonshot" MOONSHOT_API_KEY, "zai" ZAI_API_KEY; else none.
std::optional<std::string_view> provider_key_env_var(std::string_view provider_id);

// Whether any cloud brain is reachable: a key of OpenAI, Moonshot, Z.ai or OpenCode, a
// custom brain, or the hosted service's URL with its token.
bool any_cloud_brain_configured(const ProviderCredentials& c);

// The refusals of the routing, in the interface language.
enum class RoutingNotice {
    ImageNeedsLocalModel,
    ImageNeedsProjector,
    NoAiConfigured,
    BrainGone,  // the second part of "Brain '{}' {}"
    InvalidMoonshotEndpoint,
    NoFrontierBrain,
    NoBrain,
};
std::string_view routing_notice(RoutingNotice n);
// The same text in its three languages, for a notice kept in the state.
state::Tr routing_notice_text(RoutingNotice n);
// "No provider available for this prompt", the same in every language.
inline constexpr std::string_view kNoProviderForPrompt = "No provider available for this prompt";

}  // namespace tarnvik::ui::chat
