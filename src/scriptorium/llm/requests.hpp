#pragma once
// The three request formats a research call speaks (OpenAI chat completions, also for the
// OpenAI-compatible providers; Anthropic messages; Gemini generateContent), the bounded
// reading of the answer and the finishing of a reply. One POST per request, no streaming.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "scriptorium/llm/adapter.hpp"

namespace tarnvik::scriptorium::llm {

// Why one request gave no reply.
struct RequestFailure {
    std::string text;
    // What the provider billed for an answer it sent (2xx) that was refused afterwards.
    double billed_usd = 0.0;
    bool cancelled = false;
};

using RequestResult = Result<LlmReply, RequestFailure>;

// What one request needs besides the provider.
struct RequestTexts {
    std::string_view system_prompt;
    std::string_view user_payload;
    uint32_t reply_tokens = 0;
};

// The request of the provider's kind; the reply's `provider` is left for the caller.
RequestResult send_provider_request(const ResearchLlmAdapter& adapter, const LlmProvider& provider,
                                    const RequestTexts& texts, const Cancel& cancel);

// Request bodies, compact JSON.
std::string openai_chat_body(std::string_view model, const RequestTexts& texts);
std::string anthropic_messages_body(std::string_view model, const RequestTexts& texts,
                                    const std::optional<PixelpackPages>& pages);
std::string gemini_generate_body(const RequestTexts& texts);

// "{label} error {code} {phrase}" ("<unknown status code>" without a standard phrase).
std::string status_error_text(std::string_view request_label, int status);

// The reply record from a parsed text and usage: "resposta vazia" for a blank text; the
// counts the provider gave, else estimates (code points / 4, at least 1); the cost at the
// adapter's prices.
Result<LlmReply, std::string> finish_reply(const ResearchLlmAdapter& adapter,
                                           const RequestTexts& texts, std::string text,
                                           std::optional<uint64_t> input_tokens,
                                           std::optional<uint64_t> output_tokens);

// Dollars for the given token counts at the adapter's prices.
double token_cost(const ResearchLlmAdapter& adapter, uint64_t input_tokens, uint64_t output_tokens);

}  // namespace tarnvik::scriptorium::llm
