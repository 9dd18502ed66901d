#pragma once
// What the system sends to the providers' HTTP APIs. The public hosts are constants; code
// that talks to them takes its base as a parameter defaulting to these, so tests point it
// at a loopback stand-in.
#include <string>
#include <string_view>

#include "ai/endpoint/url.hpp"
#include "base/result.hpp"

namespace tarnvik::ai {

// OpenAI-compatible bases (paths as the providers publish them).
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kOpenAiChatCompletionsUrl =
    "https://api.openai.com/v1/chat/completions";
inline constexpr std::string_view kMoonshotBaseUrl = "https://api.moonshot.ai/v1";
inline constexpr std::string_view kZaiBaseUrl = "https://api.z.ai/api/paas/v4";
inline constexpr std::string_view kOpenCodeBaseUrl = "https://opencode.ai/zen/v1";
// Native APIs.
inline constexpr std::string_view kGeminiApiBase = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kAnthropicApiBase = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// The streaming chat-completions body, compact, keys in ascending byte order:
// {"messages":[{"content":S,"role":"system"},{"content":U,"role":"user"}],"model":M,"stream":true}
// Ill-formed UTF-8 in the texts is sent as U+FFFD.
std::string chat_completion_body(std::string_view model, std::string_view system,
                                 std::string_view user);

// A JSON string literal for `text` (quotes, backslash and control characters escaped).
std::string json_quote(std::string_view text);

// The Gemini generateContent URL of a model: "{base}/v1beta/models/{model}:generateContent".
// The model id comes from an account's model list, so it is percent-encoded as one path
// segment: "/", "?", "#", "\" or ".." in it cannot change the request. A base that cannot
// carry path segments gives "endpoint Gemini inválido".
Result<endpoint::Url, std::string> gemini_generate_content_url(
    std::string_view model, std::string_view base = kGeminiApiBase);

// Same rule as endpoint::invalid_gemini_endpoint_error, for the council's Gemini calls.
template <class T>
Result<T, std::string> require_gemini_endpoint(Result<T, std::string> r) {
    if (!r) return Err(std::string("endpoint Gemini inválido"));
    return r;
}

}  // namespace tarnvik::ai
