#pragma once
// What the probes and the model lists share: the providers' public API hosts (parameters
// so tests can point them at a loopback stand-in; they still pass the endpoint policy),
// the 20-second limit, the HTTP client's options and an optional cancel handle.
#include <chrono>
#include <string>

#include "ai/endpoint/http_client.hpp"
#include "ai/provider_http.hpp"
#include "runtime/cancel.hpp"

namespace tarnvik::ai::probe {

// The whole exchange of a probe or a model list must finish within this.
inline constexpr std::chrono::seconds kProviderCallTimeLimit{20};

struct ProviderApiHosts {
    std::string gemini = std::string(kGeminiApiBase);
    std::string anthropic = std::string(kAnthropicApiBase);
};

struct ProviderCallOptions {
    ProviderApiHosts hosts;
    // Tests shorten it to see a slow provider cut off without waiting 20 s.
    std::chrono::nanoseconds time_limit = kProviderCallTimeLimit;
    endpoint::HttpClientOptions http;
    // Abandons the request in flight (the connection is closed at once); the call then
    // ends with its connection text, which nobody is waiting for any more.
    const runtime::CancelHandle* cancel = nullptr;
};

inline constexpr std::string_view kRemoteWithoutCredentialText = "endpoint remoto sem credencial";
inline constexpr std::string_view kProviderConnectionText = "falha de conexão com o provider";
inline constexpr std::string_view kGeminiConnectionText = "falha de conexão com Gemini";
inline constexpr std::string_view kAnthropicConnectionText = "falha de conexão com Anthropic";

}  // namespace tarnvik::ai::probe
