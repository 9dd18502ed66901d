/*
 * Builds the language-model adapter from configuration and runs budgeted calls through it.
 * build_llm_adapter turns each present key into a provider entry and replaces unusable prices, so
 * the budget arithmetic later can divide by them. call_llm_with_fallback takes the rotated
 * provider list, gets one reply allowance from reply_token_allowance for the whole walk, then
 * tries the providers in turn until one answers, the call is cancelled or the list ends. The
 * adapter is only read during a call; failures and refused bills are kept in locals.
 */
#include "scriptorium/llm/adapter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ai/endpoint/http_client.hpp"
#include "ai/provider_texts.hpp"
#include "log/log.hpp"
#include "scriptorium/llm/requests.hpp"

namespace tarnvik::scriptorium::llm {

namespace {

// NaN, infinity, zero and negative prices all give way to the fallback. The output price is a
// divisor in reply_token_allowance, so a zero let through here would break the allowance. For
// example, 0.0 with a fallback of 5.0 gives 5.0, while 0.01 is kept.
double price_or(double value, double fallback) {
    return std::isfinite(value) && value > 0.0 ? value : fallback;
}

// Only the presence of a key decides whether the provider joins the list; its content is not
// examined. The order of the calls to this function is therefore the order of the adapter's list,
// which the rotation in call_providers depends on.
void add_provider(std::vector<LlmProvider>& out, ProviderKind kind,
                  const std::optional<std::string>& key, const std::string& base,
                  const std::string& model) {
    if (!key) return;
    out.push_back(LlmProvider{kind, *key, base, model});
}

}  // namespace

std::string_view display_label(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::OpenAi:
            return "OpenAI";
        case ProviderKind::Anthropic:
            return "Anthropic";
        case ProviderKind::Gemini:
            return "Gemini";
        case ProviderKind::OpenCode:
            return "OpenCode";
        case ProviderKind::Moonshot:
            return "Moonshot";
        case ProviderKind::Zai:
            return "ZAI";
    }
    // Reached only by a value outside the enumerators, since each one returns inside the switch.
    return "OpenAI";
}

// The HTTP client comes first because it is the one step that can return an error; after it the
// adapter is filled in and handed out as const. An adapter with no keys is still built, and
// call_llm_with_fallback reports the missing key at call time.
Result<std::shared_ptr<const ResearchLlmAdapter>, std::string> build_llm_adapter(
    std::string_view role, const settings::ScriptoriumConfig& config, const AdapterSources& from) {
    ai::endpoint::HttpClientOptions client_options;
    client_options.ca_file = from.ca_file;
    auto client = ai::endpoint::build_http_client(kLlmClientTimeout, client_options);
    if (!client) {
        return Err(
            fmt::format("não foi possível criar o cliente do Scriptorium: {}", client.error()));
    }
    auto a = std::make_shared<ResearchLlmAdapter>();
    a->role = std::string(role);
    a->client = std::make_shared<const ai::endpoint::HttpClient>(std::move(*client));
    // Every model comes from the assembly's one snapshot, the same the ledger approved.
    const auto& h = from.hosts;
    const auto& m = from.models;
    add_provider(a->providers, ProviderKind::OpenAi, config.openai_key, h.openai, m.openai);
    add_provider(a->providers, ProviderKind::Anthropic, config.anthropic_key, h.anthropic,
                 m.anthropic);
    add_provider(a->providers, ProviderKind::Gemini, config.gemini_key, h.gemini, m.gemini);
    add_provider(a->providers, ProviderKind::OpenCode, config.opencode_key, h.opencode, m.opencode);
    add_provider(a->providers, ProviderKind::Moonshot, config.moonshot_key, h.moonshot, m.moonshot);
    add_provider(a->providers, ProviderKind::Zai, config.zai_key, h.zai, m.zai);
    a->input_usd_per_million_tokens =
        price_or(config.input_usd_per_million_tokens, settings::kDefaultInputUsdPerMillion);
    a->output_usd_per_million_tokens =
        price_or(config.output_usd_per_million_tokens, settings::kDefaultOutputUsdPerMillion);
    // The minimum is a floor on the configured limit, so a smaller setting is raised to it. The
    // budget can still push a single reply below this floor, because reply_token_allowance takes
    // the lower of the two.
    a->max_output_tokens = std::max(config.max_output_tokens, settings::kMinMaxOutputTokens);
    a->provider_offset = role == "engine-b" ? 1 : 0;
    a->fallback_on_error = config.fallback_on_error;
    a->pixelpack = from.pixelpack;
    return std::shared_ptr<const ResearchLlmAdapter>(std::move(a));
}

// The labels carry ids and model names but not the keys. They match what the adapters send only if
// the same models snapshot is passed to both.
std::vector<std::string> provider_labels(const settings::ScriptoriumConfig& config,
                                         const settings::ProviderModels& models) {
    std::vector<std::string> out;
    auto add = [&](const std::optional<std::string>& key, std::string_view id,
                   const std::string& model) {
        if (key) out.push_back(fmt::format("{}:{}", id, model));
    };
    add(config.openai_key, "openai", models.openai);
    add(config.anthropic_key, "anthropic", models.anthropic);
    add(config.gemini_key, "gemini", models.gemini);
    add(config.opencode_key, "opencode", models.opencode);
    add(config.moonshot_key, "moonshot", models.moonshot);
    add(config.zai_key, "zai", models.zai);
    // unique removes only neighbouring equals, so the sort has to run before it.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<LlmProvider> call_providers(const ResearchLlmAdapter& adapter) {
    std::vector<LlmProvider> list = adapter.providers;
    // The size check also keeps the modulo from dividing by zero on an empty list. With an offset
    // of 1, OpenAI, Anthropic, Gemini becomes Anthropic, Gemini, OpenAI; a single provider stays
    // where it is whatever the offset.
    if (list.size() > 1) {
        auto shift = static_cast<std::ptrdiff_t>(adapter.provider_offset % list.size());
        std::rotate(list.begin(), list.begin() + shift, list.end());
    }
    return list;
}

Result<uint32_t, std::string> reply_token_allowance(const ResearchLlmAdapter& adapter,
                                                    size_t provider_count,
                                                    std::string_view system_prompt,
                                                    std::string_view user_payload,
                                                    double budget_usd) {
    // With fallback on, the budget is split so that each provider could be tried once at full
    // cost. The minimum of 1 keeps a zero count from dividing by zero.
    size_t n = adapter.fallback_on_error ? std::max<size_t>(provider_count, 1) : 1;
    double share = budget_usd / static_cast<double>(n);
    // The negated comparison and the finite check together turn away NaN, infinite, zero and
    // negative budgets.
    if (!std::isfinite(share) || !(share > 0.0)) return Err(std::string(kBudgetSpentText));
    // One token per byte: a generous bound that no tokenizer exceeds.
    uint64_t bytes = system_prompt.size();
    // The sum saturates at UINT64_MAX instead of wrapping, since a wrapped total would make a huge
    // prompt look cheap.
    bytes = user_payload.size() > UINT64_MAX - bytes ? UINT64_MAX : bytes + user_payload.size();
    bytes = std::max<uint64_t>(bytes, 1);
    double remaining =
        share - static_cast<double>(bytes) * adapter.input_usd_per_million_tokens / 1000000.0;
    if (!(remaining > 0.0)) return Err(std::string(kContextTooDearText));
    // With a budget of 1.0 and two providers, the share is 0.5. A prompt of 125000 bytes at 2
    // dollars per million takes 0.25, and the other 0.25 at 10 dollars per million buys 25000
    // reply tokens, before the adapter's own limit applies.
    double affordable = std::floor(remaining * 1000000.0 / adapter.output_usd_per_million_tokens);
    // Converting a double beyond the range of uint32_t is undefined behaviour, so the value is
    // clamped before the cast.
    affordable = std::clamp(affordable, 0.0, 4294967295.0);
    auto tokens = static_cast<uint32_t>(affordable);
    if (tokens == 0) return Err(std::string(kNoReplyTokensText));
    return std::min(tokens, adapter.max_output_tokens);
}

Result<LlmReply, std::string> call_llm_with_fallback(const ResearchLlmAdapter& adapter,
                                                     std::string_view system_prompt,
                                                     std::string_view user_payload,
                                                     double budget_usd, const Cancel& cancel) {
    std::vector<LlmProvider> providers = call_providers(adapter);
    if (providers.empty()) return Err(std::string(kNoKeyText));
    auto tokens =
        reply_token_allowance(adapter, providers.size(), system_prompt, user_payload, budget_usd);
    if (!tokens) return Err(std::move(tokens).error());
    // These are views of the caller's strings, which must stay alive until the call returns.
    RequestTexts texts{system_prompt, user_payload, *tokens};
    std::vector<std::string> failures;
    double refused_bills = 0.0;
    // Every provider gets the same token allowance, already sized for its share of the budget.
    // Nothing is recomputed between attempts.
    for (const auto& provider : providers) {
        if (cancel.is_cancelled()) return Err(std::string(kCancelledText));
        auto reply = send_provider_request(adapter, provider, texts, cancel);
        if (reply) {
            reply->provider = std::string(display_label(provider.kind));
            // An earlier provider may have billed for an answer that was then refused. If that
            // cost 0.02 and this reply cost 0.03, the caller is charged 0.05.
            reply->cost_usd += refused_bills;
            log::info("scriptorium", "Scriptorium LLM call complete",
                      {log::text("engine", adapter.role), log::text("provider", reply->provider),
                       log::unum("input_tokens", reply->input_tokens),
                       log::unum("output_tokens", reply->output_tokens),
                       log::fnum("cost_usd", reply->cost_usd)});
            return std::move(*reply);
        }
        RequestFailure f = std::move(reply).error();
        // Cancellation ends the walk even with fallback on; otherwise the next provider would be
        // tried for a job that has been stopped.
        if (f.cancelled) return Err(std::move(f.text));
        refused_bills += f.billed_usd;
        // With fallback off, only the first provider of the rotated list is used and its error
        // text goes back unchanged, without a label or humanizing.
        if (!adapter.fallback_on_error) return Err(std::move(f.text));
        failures.push_back(fmt::format("{}: {}", display_label(provider.kind),
                                       ai::humanize_provider_error(f.text)));
    }
    std::string joined;
    for (const auto& f : failures) {
        if (!joined.empty()) joined += " · ";
        joined += f;
    }
    return Err(fmt::format("Todos os providers do Scriptorium falharam: {}", joined));
}

}  // namespace tarnvik::scriptorium::llm
