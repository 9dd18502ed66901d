#pragma once
// Where the research pipeline sends its requests: the arXiv query API and abstract pages,
// and the six cloud providers. The public addresses are constants, never settings; tests
// build a record that points every base at a loopback stand-in.
#include <string>

namespace tarnvik::scriptorium::settings {

struct ResearchHosts {
    std::string arxiv_api;   // the query API's origin; requests go to "/api/query"
    std::string arxiv_site;  // abstract pages: "{arxiv_site}/abs/{id}"
    std::string openai;      // "{openai}/v1/chat/completions"
    std::string anthropic;   // "{anthropic}/v1/messages"
    std::string gemini;      // "{gemini}/v1beta/models/{model}:generateContent"
    std::string opencode;    // OpenAI-compatible base, path "/zen/v1"
    std::string moonshot;    // OpenAI-compatible base, path "/v1"
    std::string zai;         // OpenAI-compatible base, path "/api/paas/v4"

    // The public addresses.
    static ResearchHosts public_defaults();
    // Every base on one origin (a loopback stand-in), keeping each provider's own path.
    static ResearchHosts all_at(const std::string& origin);
};

// The model of each provider, read once so that the ledger's approved labels and the
// requests name the same models for the adapters' whole life.
struct ProviderModels {
    std::string openai;
    std::string anthropic;
    std::string gemini;
    std::string opencode;
    std::string moonshot;
    std::string zai;
};

// The current model of each provider (the override variable when not blank, else the
// built-in default).
ProviderModels read_provider_models();

}  // namespace tarnvik::scriptorium::settings
