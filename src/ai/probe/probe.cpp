/*
 * Sends one tiny generation request to a provider and reports how many milliseconds passed until
 * the response arrived. Each entry point takes the start time first, then prepares the URL, body
 * and key headers, and hands them to exchange, which owns the client, the send and the verdict on
 * the status. Errors in the endpoint or a missing key therefore return before a client exists, and
 * the measured time includes the setup.
 */
#include "ai/probe/probe.hpp"

#include <algorithm>
#include <chrono>

#include "ai/endpoint/endpoint.hpp"
#include "ai/provider_models.hpp"

namespace tarnvik::ai::probe {
namespace {

using Clock = std::chrono::steady_clock;

// Gives a bare object member without outer braces or commas; the callers splice it in as the last
// member and close the object themselves.
std::string ping_messages() {
    return R"("messages":[{"role":"user","content":"ping"}])";
}

// What every probe ends with: its own client, the request, the status. The body is never
// read: dropping the response closes the connection.
ProbeResult exchange(Clock::time_point start, const endpoint::HttpRequest& request,
                     std::string_view connection_text, const ProviderCallOptions& options) {
    auto client = endpoint::build_http_client(options.time_limit, options.http);
    if (!client) return Err(std::move(client).error());
    auto response = client->send(request, options.cancel);
    // A cancelled or timed-out request ends here too, with the same text as a refused connection.
    if (!response) return Err(std::string(connection_text));
    const int status = response->status();
    if (status < 200 || status > 299) return Err(endpoint::http_status_text(status));
    // The clock is read only once the status is accepted. The cast drops fractions: 12.9 ms is
    // reported as 12, and anything under 1 ms as 0, which is still a success.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The floor of 0 keeps a negative count from wrapping to a huge unsigned number. The type is
    // spelled out because std::max needs both arguments alike and the literal 0 is an int.
    return static_cast<uint64_t>(std::max<std::chrono::milliseconds::rep>(0, elapsed.count()));
}

// A fixed provider host, still through the endpoint policy.
Result<endpoint::ValidatedEndpoint, std::string> provider_host(const std::string& host) {
    return endpoint::validate_endpoint_base_url(host);
}

}  // namespace

ProbeResult probe_openai_compatible(std::string_view base_url, std::string_view key,
                                    std::string_view model, const ProviderCallOptions& options) {
    const auto start = Clock::now();
    auto validated = endpoint::validate_endpoint_base_url(base_url);
    if (!validated) return Err(std::move(validated).error());
    // Same rule as for the model list: only a loopback base may go without a key, and a refusal
    // here sends nothing.
    if (key.empty() && !validated->is_loopback)
        return Err(std::string(kRemoteWithoutCredentialText));
    auto url = endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!url) return Err(std::move(url).error());

    // json_quote supplies the quotation marks around the model, so the literals beside it have
    // none; a quote inside the model id stays within its string.
    std::string body =
        R"({"model":)" + json_quote(model) + R"(,"max_tokens":1,)" + ping_messages() + "}";
    auto request =
        endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    return exchange(start, request, kProviderConnectionText, options);
}

ProbeResult probe_gemini(std::string_view key, const ProviderCallOptions& options) {
    const auto start = Clock::now();
    // The model is asked for on each call and not held between probes.
    const std::string model = provider_model("gemini");
    auto host = provider_host(options.hosts.gemini);
    if (!host) return Err(std::move(host).error());
    // The model is one percent-encoded path segment: an id with "/", "?", "#" or ".."
    // cannot reach another path of the host.
    auto url = gemini_generate_content_url(model, host->url.href());
    if (!url) return Err(std::move(url).error());

    // The model is absent from this body because it is part of the URL path, unlike in the other
    // two probes; the text can therefore be a constant.
    std::string body =
        R"({"contents":[{"role":"user","parts":[{"text":"ping"}]}],"generationConfig":{"maxOutputTokens":1}})";
    auto request =
        endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    // There is no check for an empty key on this path: the request goes out and the provider's
    // status decides the result.
    request.headers.emplace_back("x-goog-api-key", std::string(key));
    return exchange(start, request, kGeminiConnectionText, options);
}

ProbeResult probe_anthropic(std::string_view key, const ProviderCallOptions& options) {
    const auto start = Clock::now();
    const std::string model = provider_model("anthropic");
    auto host = provider_host(options.hosts.anthropic);
    if (!host) return Err(std::move(host).error());
    auto url = endpoint::join_endpoint_path(*host, "v1/messages");
    if (!url) return Err(std::move(url).error());

    // The members are the same as in the OpenAI-compatible body; the path and the headers are what
    // set this request apart.
    std::string body =
        R"({"model":)" + json_quote(model) + R"(,"max_tokens":1,)" + ping_messages() + "}";
    auto request =
        endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    request.headers.emplace_back("x-api-key", std::string(key));
    request.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
    return exchange(start, request, kAnthropicConnectionText, options);
}

}  // namespace tarnvik::ai::probe
