#pragma once
// Endpoint probes: the smallest generation request a provider accepts (one output token
// for the prompt "ping"), timed from before the client is built until the response head.
// A 2xx status is success and its body is never read; any other status is "HTTP {code}
// {reason}". The Brains panel shows a brain as verified only after a probe succeeded.
//
// Each probe runs once on the calling thread (an I/O-pool thread in the application),
// builds its own client and shares nothing; several may run at once.
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/probe/provider_call.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::probe {

// A probe's result: whole milliseconds, or an operator text.
using ProbeResult = Result<uint64_t, std::string>;

// POSTs {"model":M,"max_tokens":1,"messages":[{"role":"user","content":"ping"}]} to the
// base joined with "chat/completions", with a bearer key when the key is not empty. A
// remote base needs a key ("endpoint remoto sem credencial"); a loopback one does not.
ProbeResult probe_openai_compatible(std::string_view base_url, std::string_view key,
                                    std::string_view model,
                                    const ProviderCallOptions& options = {});

// generateContent of provider_model("gemini") on the Gemini host, key in
// "x-goog-api-key" (sent even when empty).
ProbeResult probe_gemini(std::string_view key, const ProviderCallOptions& options = {});

// "/v1/messages" with provider_model("anthropic") on the Anthropic host, key in
// "x-api-key" (sent even when empty) and "anthropic-version: 2023-06-01".
ProbeResult probe_anthropic(std::string_view key, const ProviderCallOptions& options = {});

}  // namespace tarnvik::ai::probe
