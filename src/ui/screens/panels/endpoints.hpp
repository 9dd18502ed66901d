#pragma once
// The hosts the panels talk to: constants of the program, parameters for tests (the
// window's tests hand their own through the state's services).
#include <cstdint>
#include <string>
#include <vector>

#include "ai/download/hub.hpp"
#include "ai/local_catalog/scan/scan.hpp"
#include "ai/probe/provider_call.hpp"
#include "ai/provider_http.hpp"

namespace tarnvik::ui::panels {

// The hosts the panels talk to.
struct PanelEndpoints {
    std::string openai = std::string(ai::kOpenAiBaseUrl);
    std::string zai = std::string(ai::kZaiBaseUrl);
    std::string moonshot = std::string(ai::kMoonshotBaseUrl);
    std::string opencode = std::string(ai::kOpenCodeBaseUrl);
    // The Gemini and Anthropic hosts and the client options of probes and model lists.
    ai::probe::ProviderCallOptions call;
    // Local OpenAI-compatible servers asked by the local scan, in this order.
    std::string local_host = "127.0.0.1";
    std::vector<uint16_t> local_ports = {11434, 8080};
    // The model hub of catalog downloads.
    ai::download::HubEndpoints hub;
    // Turns a workspace folder entry into a student row; the shell supplies it (none: the
    // scan lists GGUF files only).
    ai::local_catalog::scan::ArtifactReader read_artifact;
};

}  // namespace tarnvik::ui::panels
