#pragma once
// The research language-model adapter: one per role (triage, the two engines, synthesis).
// A call sends one non-streaming request to one provider at a time, walking the configured
// providers with fallback, inside the dollar budget the caller grants it. Everything the
// adapter needs (keys, models, bases, prices, limits) is fixed when it is built: a re-arm
// builds new adapters, a running job keeps its own. Holds secrets: never log it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "scriptorium/llm/pixelpack.hpp"
#include "scriptorium/runtime.hpp"
#include "scriptorium/settings/hosts.hpp"
#include "scriptorium/settings/settings.hpp"

namespace tarnvik::ai::endpoint {
class HttpClient;
}

namespace tarnvik::scriptorium::llm {

inline constexpr std::chrono::seconds kLlmClientTimeout{120};
inline constexpr uint64_t kReplyLimitBytes = 4194304;

inline constexpr std::string_view kNoKeyText = "No LLM API key available for Scriptorium";
inline constexpr std::string_view kBudgetSpentText =
    "Orçamento do Scriptorium esgotado antes da chamada de IA";
inline constexpr std::string_view kContextTooDearText =
    "Orçamento insuficiente para enviar o contexto ao provider";
inline constexpr std::string_view kNoReplyTokensText =
    "Orçamento insuficiente para gerar uma resposta";
inline constexpr std::string_view kEmptyReplyText = "resposta vazia";

enum class ProviderKind : uint8_t { OpenAi, Anthropic, Gemini, OpenCode, Moonshot, Zai };

// "OpenAI", "Anthropic", "Gemini", "OpenCode", "Moonshot", "ZAI".
std::string_view display_label(ProviderKind kind);

// One configured provider: its key, the base its requests go to and the model they name.
struct LlmProvider {
    ProviderKind kind = ProviderKind::OpenAi;
    std::string key;
    std::string base_url;
    std::string model;
};

struct ResearchLlmAdapter {
    std::string role;
    // The configured providers in their fixed order (OpenAI, Anthropic, Gemini, OpenCode,
    // Moonshot, Z.ai); one entry per key present.
    std::vector<LlmProvider> providers;
    std::shared_ptr<const ai::endpoint::HttpClient> client;
    double input_usd_per_million_tokens = settings::kDefaultInputUsdPerMillion;
    double output_usd_per_million_tokens = settings::kDefaultOutputUsdPerMillion;
    size_t provider_offset = 0;  // 1 for "engine-b": its calls start on the second provider
    uint32_t max_output_tokens = settings::kDefaultMaxOutputTokens;
    bool fallback_on_error = true;
    Pixelpack pixelpack = pixelpack_context;
};

struct LlmReply {
    std::string text;  // never blank
    std::string provider;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    // This call's cost, including what providers that answered 2xx but were refused
    // afterwards (blank, malformed or oversized reply) billed before the one that answered.
    double cost_usd = 0.0;
};

struct AdapterSources {
    settings::ResearchHosts hosts = settings::ResearchHosts::public_defaults();
    // One snapshot for the labels and every adapter of an assembly.
    settings::ProviderModels models;
    std::string ca_file;  // tests: trust this CA instead of the system store
    Pixelpack pixelpack = pixelpack_context;
};

// Failure: "não foi possível criar o cliente do Scriptorium: {}".
Result<std::shared_ptr<const ResearchLlmAdapter>, std::string> build_llm_adapter(
    std::string_view role, const settings::ScriptoriumConfig& config, const AdapterSources& from);

// "openai:{model}" … "zai:{model}" for each configured key, sorted, without duplicates.
std::vector<std::string> provider_labels(const settings::ScriptoriumConfig& config,
                                         const settings::ProviderModels& models);

// The providers of one call: the adapter's list rotated left by its offset.
std::vector<LlmProvider> call_providers(const ResearchLlmAdapter& adapter);

// The reply tokens one call asks every provider for, or the budget refusal: the share of
// the budget per provider (all of it with fallback off), less the prompt at one token per
// byte, buys this many reply tokens, at most max_output_tokens.
Result<uint32_t, std::string> reply_token_allowance(const ResearchLlmAdapter& adapter,
                                                    size_t provider_count,
                                                    std::string_view system_prompt,
                                                    std::string_view user_payload,
                                                    double budget_usd);

// One call with fallback. Errors: the budget refusals above, kNoKeyText, a provider's
// own text with fallback off, "Todos os providers do Scriptorium falharam: {}" with the
// humanized failures joined by " · ", or kCancelledText once the cancel handle is set.
Result<LlmReply, std::string> call_llm_with_fallback(const ResearchLlmAdapter& adapter,
                                                     std::string_view system_prompt,
                                                     std::string_view user_payload,
                                                     double budget_usd, const Cancel& cancel);

}  // namespace tarnvik::scriptorium::llm
