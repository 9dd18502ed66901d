/*
 * Carries one request to one provider and turns the answer into a reply with a cost, or into a
 * failure that says what may have been billed. send_provider_request picks the sender for the
 * provider's kind; the sender builds the URL, body and key header and passes them to exchange with
 * a matching parser. exchange sends the request, reads the body under the size limit, parses it
 * and lets finish_reply fill in missing counts and the price. Cancellation travels as a flag on
 * the failure, so the fallback walk can tell it from a provider error.
 */
#include "scriptorium/llm/requests.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/http_client.hpp"
#include "ai/provider_http.hpp"
#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"

namespace tarnvik::scriptorium::llm {

namespace {

namespace ep = ai::endpoint;
using nlohmann::json;

constexpr std::string_view kLogTarget = "tarnvik_ruvuze_lib::scriptorium::adapters::llm";

std::string dump(const json& j) {
    // Ill-formed UTF-8 in a text goes out as U+FFFD instead of failing the request.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// These names go into error texts, unlike display_label, which names the provider itself. The
// compatible providers share one name here; with fallback on, call_llm_with_fallback puts the
// display label in front of the text.
std::string_view request_label(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::OpenAi:
            return "OpenAI";
        case ProviderKind::Anthropic:
            return "Anthropic";
        case ProviderKind::Gemini:
            return "Gemini";
        default:
            return "OpenAI-compatible";
    }
}

// A count the provider reported, when it is a non-negative whole number.
std::optional<uint64_t> usage_count(const json& doc, std::string_view group,
                                    std::string_view name) {
    if (!doc.is_object()) return std::nullopt;
    auto g = doc.find(group);
    if (g == doc.end() || !g->is_object()) return std::nullopt;
    auto n = g->find(name);
    if (n == g->end()) return std::nullopt;
    // Unsigned is tested first so that counts above the signed range survive. A negative number, a
    // fraction or a string counts as not reported, and the callers then use an estimate.
    if (n->is_number_unsigned()) return n->get<uint64_t>();
    if (n->is_number_integer() && n->get<int64_t>() >= 0) {
        return static_cast<uint64_t>(n->get<int64_t>());
    }
    return std::nullopt;
}

// The string at a path of members and array indexes, else "".
std::string text_at(const json& doc,
                    std::initializer_list<std::variant<std::string_view, size_t>> path) {
    // Walks by pointer, so no part of the document is copied until the final string. A missing
    // member, a wrong type or a null at any step ends in "", which exchange later treats as a
    // blank reply.
    const json* cur = &doc;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string_view>(&step)) {
            if (!cur->is_object()) return {};
            auto it = cur->find(*key);
            if (it == cur->end()) return {};
            cur = &*it;
        } else {
            size_t i = std::get<size_t>(step);
            // The bounds check must come before the index, because reading past the end of a const
            // JSON array is undefined. An empty "choices" array therefore gives "".
            if (!cur->is_array() || cur->size() <= i) return {};
            cur = &(*cur)[i];
        }
    }
    return cur->is_string() ? cur->get<std::string>() : std::string();
}

// A likely figure of four code points per token, used for costs when the provider gives no usage:
// 4000 code points count as 1000 tokens, and 3 count as 1. The budget check in
// reply_token_allowance uses the stricter one token per byte instead.
uint64_t estimate_input_tokens(const RequestTexts& texts) {
    uint64_t chars =
        text::count_scalars(texts.system_prompt) + text::count_scalars(texts.user_payload);
    return std::max<uint64_t>(chars / 4, 1);
}

// The bill defaults to zero, which suits failures where no 2xx answer arrived. Callers pass an
// amount when the provider may have charged for an answer that is being refused.
RequestFailure failure(std::string text, double billed = 0.0) {
    RequestFailure f;
    f.text = std::move(text);
    f.billed_usd = billed;
    return f;
}

// The flag, not the text, is what makes call_llm_with_fallback stop instead of moving to the next
// provider.
RequestFailure cancelled_failure() {
    RequestFailure f;
    f.text = std::string(kCancelledText);
    f.cancelled = true;
    return f;
}

// A 2xx answer refused before any usage could be read: the prompt estimate and every
// reply token asked for, which is what the provider may have billed.
double estimated_bill(const ResearchLlmAdapter& adapter, const RequestTexts& texts) {
    return token_cost(adapter, estimate_input_tokens(texts), texts.reply_tokens);
}

// The answer read whole under the reply limit and parsed.
Result<json, RequestFailure> read_limited_response(ep::HttpResponse response,
                                                   std::string_view label,
                                                   const ResearchLlmAdapter& adapter,
                                                   const RequestTexts& texts,
                                                   const Cancel& cancel) {
    int status = response.status();
    // Any status outside 200 to 299 is refused without reading the body and carries no bill.
    if (status < 200 || status > 299) return Err(failure(status_error_text(label, status)));
    // Worked out before reading because a refusal for size or bad JSON leaves no usage counts to
    // price.
    const double bill = estimated_bill(adapter, texts);
    auto too_big = [&] {
        return failure(fmt::format("{} response exceeded the local size limit", label), bill);
    };
    // A declared length over the limit is refused before any of the body is read. The header may
    // be absent or wrong, so the loop below still counts the bytes that arrive.
    if (auto len = response.content_length(); len && *len > kReplyLimitBytes) return Err(too_big());
    std::string buf;
    for (;;) {
        auto chunk = response.next_chunk();
        if (!chunk) {
            // The cancel handle is checked as well as the error kind, so a read that fails for
            // another reason after a cancel is still reported as cancelled.
            if (chunk.error().kind == ep::BodyError::Kind::Cancelled || cancel.is_cancelled()) {
                return Err(cancelled_failure());
            }
            return Err(failure(fmt::format("{} response could not be read", label)));
        }
        // A successful read without a chunk marks the end of the body.
        if (!*chunk) break;
        const std::string& piece = **chunk;
        // Compares the piece with the room left, so no sum can overflow and the buffer never grows
        // past the limit. With 4194000 bytes held, 304 more are accepted and 305 are refused.
        if (piece.size() > kReplyLimitBytes - std::min<uint64_t>(buf.size(), kReplyLimitBytes)) {
            return Err(too_big());
        }
        buf += piece;
    }
    auto doc = parse_json(buf);
    if (!doc) {
        return Err(failure(fmt::format("{} returned an invalid JSON response", label), bill));
    }
    return std::move(doc).value();
}

// The base is validated before the path is joined, and either step's error text becomes the
// request's failure. No request has been sent at that point.
Result<ep::Url, std::string> joined_url(std::string_view base, std::string_view relative) {
    auto endpoint = ep::validate_endpoint_base_url(base);
    if (!endpoint) return Err(std::move(endpoint).error());
    return ep::join_endpoint_path(*endpoint, relative);
}

// What a parser could find in an answer. Empty text means no usable reply, and an unset count
// means the provider gave no valid number; neither is an error at this stage.
struct Parsed {
    std::string text;
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
};

// The shared path of all three formats; only the parser differs. Each stage returns its own
// failure, and the bill depends on how far the exchange got: nothing when sending fails, an
// estimate or the reported usage once a 2xx answer is refused.
RequestResult exchange(const ResearchLlmAdapter& adapter, ep::HttpRequest request,
                       std::string_view label, const RequestTexts& texts, const Cancel& cancel,
                       Parsed (*parse)(const json&)) {
    if (cancel.is_cancelled()) return Err(cancelled_failure());
    auto response = adapter.client->send(request, &cancel);
    if (!response) {
        if (response.error().kind == ep::SendError::Kind::Cancelled || cancel.is_cancelled()) {
            return Err(cancelled_failure());
        }
        return Err(failure(fmt::format("{} request failed", label)));
    }
    auto doc = read_limited_response(std::move(*response), label, adapter, texts, cancel);
    if (!doc) return Err(std::move(doc).error());
    Parsed p = parse(*doc);
    // Only the text is moved out of the parsed answer, so its counts can still be read below when
    // the reply is refused.
    auto reply = finish_reply(adapter, texts, std::move(p.text), p.input_tokens, p.output_tokens);
    if (!reply) {
        // A blank answer was still billed: its usage when given, else the estimate.
        uint64_t in = p.input_tokens.value_or(estimate_input_tokens(texts));
        // With no count given, a blank answer is priced as if every reply token asked for had been
        // used, since its text offers no length to estimate from.
        uint64_t out = p.output_tokens.value_or(texts.reply_tokens);
        return Err(failure(std::move(reply).error(), token_cost(adapter, in, out)));
    }
    return std::move(*reply);
}

// Like the other two parsers, this takes only the first candidate answer. The paths and usage
// names are the format's own, and a document of another shape yields empty text and unset counts
// instead of throwing.
Parsed parse_openai(const json& doc) {
    return {text_at(doc, {"choices", size_t{0}, "message", "content"}),
            usage_count(doc, "usage", "prompt_tokens"),
            usage_count(doc, "usage", "completion_tokens")};
}

Parsed parse_anthropic(const json& doc) {
    return {text_at(doc, {"content", size_t{0}, "text"}), usage_count(doc, "usage", "input_tokens"),
            usage_count(doc, "usage", "output_tokens")};
}

Parsed parse_gemini(const json& doc) {
    return {text_at(doc, {"candidates", size_t{0}, "content", "parts", size_t{0}, "text"}),
            usage_count(doc, "usageMetadata", "promptTokenCount"),
            usage_count(doc, "usageMetadata", "candidatesTokenCount")};
}

// Serves OpenAI and the compatible providers, which differ only in path and error label. For
// OpenAI the "v1/" segment is added here; a compatible provider's base must already contain
// whatever comes before "chat/completions".
RequestResult send_openai_format(const ResearchLlmAdapter& adapter, const LlmProvider& provider,
                                 const RequestTexts& texts, const Cancel& cancel) {
    const bool native = provider.kind == ProviderKind::OpenAi;
    auto url = joined_url(provider.base_url, native ? "v1/chat/completions" : "chat/completions");
    if (!url) return Err(failure(std::move(url).error()));
    auto request = ep::HttpRequest::post(std::move(*url), openai_chat_body(provider.model, texts),
                                         "application/json");
    request.headers.emplace_back("Authorization", "Bearer " + provider.key);
    return exchange(adapter, std::move(request), request_label(provider.kind), texts, cancel,
                    parse_openai);
}

RequestResult send_anthropic(const ResearchLlmAdapter& adapter, const LlmProvider& provider,
                             const RequestTexts& texts, const Cancel& cancel) {
    auto url = joined_url(provider.base_url, "v1/messages");
    if (!url) return Err(failure(std::move(url).error()));
    std::optional<PixelpackPages> pages;
    // Calling an empty std::function throws, so an adapter built without a renderer skips this and
    // sends the payload as plain text.
    if (adapter.pixelpack) pages = adapter.pixelpack(texts.user_payload);
    // A result without images is dropped. Otherwise the body would carry only the pages' short
    // text and leave out the payload.
    if (pages && pages->page_pngs.empty()) pages.reset();
    auto request = ep::HttpRequest::post(
        std::move(*url), anthropic_messages_body(provider.model, texts, pages), "application/json");
    if (pages) {
        log::info(kLogTarget, fmt::format("pixelpack: {} páginas, ~{} tokens de texto poupados",
                                          pages->page_pngs.size(), pages->tokens_saved));
    }
    request.headers.emplace_back("x-api-key", provider.key);
    request.headers.emplace_back("anthropic-version", std::string(ai::kAnthropicVersion));
    return exchange(adapter, std::move(request), "Anthropic", texts, cancel, parse_anthropic);
}

RequestResult send_gemini(const ResearchLlmAdapter& adapter, const LlmProvider& provider,
                          const RequestTexts& texts, const Cancel& cancel) {
    // The validated base serves only as a gate here; the URL builder takes the model and the
    // provider's original base string.
    auto base = ep::validate_endpoint_base_url(provider.base_url);
    if (!base) return Err(failure(std::move(base).error()));
    auto url = ai::gemini_generate_content_url(provider.model, provider.base_url);
    if (!url) return Err(failure(std::move(url).error()));
    auto request =
        ep::HttpRequest::post(std::move(*url), gemini_generate_body(texts), "application/json");
    request.headers.emplace_back("x-goog-api-key", provider.key);
    return exchange(adapter, std::move(request), "Gemini", texts, cancel, parse_gemini);
}

}  // namespace

// Prices are per million tokens: 1000 input tokens at 2 dollars and 500 output tokens at 10
// dollars cost 0.002 + 0.005 = 0.007. Successful replies and refused bills both go through this,
// so they can be added together.
double token_cost(const ResearchLlmAdapter& adapter, uint64_t input_tokens,
                  uint64_t output_tokens) {
    return static_cast<double>(input_tokens) * adapter.input_usd_per_million_tokens / 1000000.0 +
           static_cast<double>(output_tokens) * adapter.output_usd_per_million_tokens / 1000000.0;
}

std::string status_error_text(std::string_view label, int status) {
    auto phrase = ep::status_reason_phrase(status);
    // For example, "Gemini error 429 Too Many Requests"; codes below 100 are padded with zeros to
    // three digits.
    return fmt::format("{} error {:03} {}", label, status,
                       phrase ? *phrase : std::string_view("<unknown status code>"));
}

Result<LlmReply, std::string> finish_reply(const ResearchLlmAdapter& adapter,
                                           const RequestTexts& texts, std::string text,
                                           std::optional<uint64_t> input_tokens,
                                           std::optional<uint64_t> output_tokens) {
    // A blank text is refused before any cost is worked out, so the caller has to price it;
    // exchange does so from the usage or the estimate.
    if (text::is_blank(text)) return Err(std::string(kEmptyReplyText));
    LlmReply r;
    r.input_tokens = input_tokens.value_or(estimate_input_tokens(texts));
    r.output_tokens = output_tokens.value_or(std::max<uint64_t>(text::count_scalars(text) / 4, 1));
    r.cost_usd = token_cost(adapter, r.input_tokens, r.output_tokens);
    // The move comes last because the output estimate above still reads the text.
    r.text = std::move(text);
    return r;
}

std::string openai_chat_body(std::string_view model, const RequestTexts& texts) {
    json body = json::object();
    body["model"] = std::string(model);
    body["messages"] = json::array({
        json{{"role", "system"}, {"content", std::string(texts.system_prompt)}},
        json{{"role", "user"}, {"content", std::string(texts.user_payload)}},
    });
    body["temperature"] = 0.2;
    // The cap is what holds the reply inside the budget, so each of the three bodies has to send
    // it under its format's own field name.
    body["max_tokens"] = texts.reply_tokens;
    return dump(body);
}

std::string anthropic_messages_body(std::string_view model, const RequestTexts& texts,
                                    const std::optional<PixelpackPages>& pages) {
    // Content takes one of two shapes: an array of blocks when there are pages, or a plain string
    // with the payload. With pages, the payload itself is not sent; the images and the pages' text
    // stand in for it.
    json content;
    if (pages) {
        content = json::array();
        // Images keep their page order and come before the text block, each as Base64 because JSON
        // cannot hold raw PNG bytes.
        for (const auto& png : pages->page_pngs) {
            content.push_back(json{
                {"type", "image"},
                {"source",
                 {{"type", "base64"}, {"media_type", "image/png"}, {"data", base64_encode(png)}}}});
        }
        content.push_back(json{{"type", "text"}, {"text", pages->text}});
    } else {
        content = std::string(texts.user_payload);
    }
    json body = json::object();
    body["model"] = std::string(model);
    body["max_tokens"] = texts.reply_tokens;
    // The system prompt is sent as a block instead of a plain string because cache_control
    // attaches to a block. It marks the prompt for the provider's short-lived prompt cache.
    body["system"] = json::array({json{{"type", "text"},
                                       {"text", std::string(texts.system_prompt)},
                                       {"cache_control", {{"type", "ephemeral"}}}}});
    body["messages"] = json::array({json{{"role", "user"}, {"content", std::move(content)}}});
    return dump(body);
}

std::string gemini_generate_body(const RequestTexts& texts) {
    json body = json::object();
    // The system prompt and the payload travel as one user text with a blank line between them, so
    // this body has no separate system field.
    body["contents"] = json::array(
        {json{{"role", "user"},
              {"parts", json::array({json{{"text", fmt::format("{}\n\n{}", texts.system_prompt,
                                                               texts.user_payload)}}})}}});
    body["generationConfig"] = {{"temperature", 0.2}, {"maxOutputTokens", texts.reply_tokens}};
    return dump(body);
}

RequestResult send_provider_request(const ResearchLlmAdapter& adapter, const LlmProvider& provider,
                                    const RequestTexts& texts, const Cancel& cancel) {
    switch (provider.kind) {
        case ProviderKind::Anthropic:
            return send_anthropic(adapter, provider, texts, cancel);
        case ProviderKind::Gemini:
            return send_gemini(adapter, provider, texts, cancel);
        // OpenAI, OpenCode, Moonshot and Zai all land here. A new ProviderKind would too, unless
        // it gets its own case.
        default:
            return send_openai_format(adapter, provider, texts, cancel);
    }
}

}  // namespace tarnvik::scriptorium::llm
