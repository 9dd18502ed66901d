/*
 * Fills the records that hold the provider addresses and the model names. Public addresses come
 * from literals and the ai constants, and model names are looked up by provider key at the time of
 * the call.
 */
#include "scriptorium/settings/hosts.hpp"

#include "ai/provider_http.hpp"
#include "ai/provider_models.hpp"

namespace tarnvik::scriptorium::settings {

ResearchHosts ResearchHosts::public_defaults() {
    ResearchHosts h;
    h.arxiv_api = "https://export.arxiv.org";
    h.arxiv_site = "https://arxiv.org";
    h.openai = "https://api.openai.com";
    h.anthropic = std::string(ai::kAnthropicApiBase);
    h.gemini = std::string(ai::kGeminiApiBase);
    h.opencode = std::string(ai::kOpenCodeBaseUrl);
    h.moonshot = std::string(ai::kMoonshotBaseUrl);
    h.zai = std::string(ai::kZaiBaseUrl);
    return h;
}

ResearchHosts ResearchHosts::all_at(const std::string& origin) {
    ResearchHosts h;
    h.arxiv_api = origin;
    h.arxiv_site = origin;
    h.openai = origin;
    h.anthropic = origin;
    h.gemini = origin;
    // The three OpenAI-compatible bases include their path, while the other bases are bare
    // origins. The origin must not end in a slash, or this would give "//zen/v1".
    h.opencode = origin + "/zen/v1";
    h.moonshot = origin + "/v1";
    h.zai = origin + "/api/paas/v4";
    return h;
}

ProviderModels read_provider_models() {
    ProviderModels m;
    m.openai = ai::provider_model("openai");
    m.anthropic = ai::provider_model("anthropic");
    m.gemini = ai::provider_model("gemini");
    m.opencode = ai::provider_model("opencode");
    m.moonshot = ai::provider_model("moonshot");
    m.zai = ai::provider_model("zai");
    return m;
}

}  // namespace tarnvik::scriptorium::settings
