/*
 * Turns a provider id into one GET request and the JSON answer into a list of model ids. The id
 * first picks a protocol, and that one value then decides the URL, the key header, the connection
 * error text and the JSON member names, so these stay in step. Client, request, send, status
 * check, bounded body read and extraction run in that order, and the first failure ends the call
 * with its own text. Nothing is kept between calls.
 */
#include "ai/probe/model_list.hpp"

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/http_json.hpp"
#include "ai/gguf/local_runtime.hpp"

namespace tarnvik::ai::probe {
namespace {

// A new value needs its own case in build_request and connection_text; extract_ids treats whatever
// is not Gemini as using "data" and "id".
enum class Protocol { Anthropic, Gemini, OpenAiCompatible };

// The match is exact and case-sensitive: "Anthropic" or an empty id falls through to
// OpenAiCompatible and so uses the caller's base_url.
Protocol protocol_of(std::string_view provider_id) {
    if (provider_id == "anthropic") return Protocol::Anthropic;
    if (provider_id == "gemini") return Protocol::Gemini;
    return Protocol::OpenAiCompatible;
}

// A fixed provider host (through the endpoint policy) with a path and query of our own.
Result<endpoint::Url, std::string> host_url(const std::string& host, std::string_view tail) {
    auto validated = endpoint::validate_endpoint_base_url(host);
    if (!validated) return Err(std::move(validated).error());
    auto url = endpoint::parse_url(endpoint::trim_trailing_slashes(validated->url.href()) +
                                   std::string(tail));
    if (!url) return Err(std::string("endpoint inválido"));
    return std::move(*url);
}

// Nothing is sent here. The two fixed-host protocols ignore base_url and send their key header
// even when the key is empty; the missing-key error belongs to the OpenAI-compatible path alone.
Result<endpoint::HttpRequest, std::string> build_request(Protocol protocol,
                                                         std::string_view base_url,
                                                         std::string_view key,
                                                         const ProviderApiHosts& hosts) {
    switch (protocol) {
        case Protocol::Gemini: {
            auto url = host_url(hosts.gemini, "/v1beta/models?pageSize=200");
            if (!url) return Err(std::move(url).error());
            auto r = endpoint::HttpRequest::get(std::move(*url));
            r.headers.emplace_back("x-goog-api-key", std::string(key));
            return r;
        }
        case Protocol::Anthropic: {
            auto url = host_url(hosts.anthropic, "/v1/models?limit=100");
            if (!url) return Err(std::move(url).error());
            auto r = endpoint::HttpRequest::get(std::move(*url));
            r.headers.emplace_back("x-api-key", std::string(key));
            r.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
            return r;
        }
        case Protocol::OpenAiCompatible:
            break;
    }
    auto validated = endpoint::validate_endpoint_base_url(base_url);
    if (!validated) return Err(std::move(validated).error());
    // A loopback server may run without a key, a remote one may not. The answer comes before a
    // request exists, so no traffic leaves for a remote base without a key.
    if (key.empty() && !validated->is_loopback)
        return Err(std::string(kRemoteWithoutCredentialText));
    auto url = endpoint::join_endpoint_path(*validated, "models");
    if (!url) return Err(std::move(url).error());
    auto r = endpoint::HttpRequest::get(std::move(*url));
    // An empty key gets this far only for a loopback base; the header is then left out instead of
    // being sent as a bare "Bearer ".
    if (!key.empty()) r.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    return r;
}

std::string_view connection_text(Protocol protocol) {
    switch (protocol) {
        case Protocol::Anthropic:
            return kAnthropicConnectionText;
        case Protocol::Gemini:
            return kGeminiConnectionText;
        case Protocol::OpenAiCompatible:
            break;
    }
    return kProviderConnectionText;
}

// The string member `name` of an object element, or none.
const std::string* string_member(const nlohmann::json& element, const char* name) {
    if (!element.is_object()) return nullptr;
    auto it = element.find(name);
    if (it == element.end() || !it->is_string()) return nullptr;
    // The pointer leads into the JSON document, so it is good only while that document lives
    // unchanged; extract_ids copies the text before moving on.
    return it->get_ptr<const std::string*>();
}

// A document of the wrong shape gives an empty list, not an error, so {"data":{}} and {"data":[]}
// end alike in list_provider_models.
std::vector<std::string> extract_ids(Protocol protocol, const nlohmann::json& doc) {
    std::vector<std::string> ids;
    const char* array_name = protocol == Protocol::Gemini ? "models" : "data";
    if (!doc.is_object()) return ids;
    auto arr = doc.find(array_name);
    if (arr == doc.end() || !arr->is_array()) return ids;
    size_t looked_at = 0;
    for (const auto& element : *arr) {
        // Counts elements seen, not ids kept: entries 0 to 999 are handled and the next one ends
        // the loop. Elements without a usable id use up the limit too.
        if (looked_at++ >= kModelListMaxEntries) break;
        const std::string* text =
            string_member(element, protocol == Protocol::Gemini ? "name" : "id");
        if (!text) continue;
        std::string_view id = *text;
        // Repeated prefixes go as well: "models/models/x" becomes "x". The 7 is the length of
        // "models/" and must change with it.
        if (protocol == Protocol::Gemini) {
            while (id.starts_with("models/")) id.remove_prefix(7);
        }
        // An id that sanitize_model_id turns down is skipped without failing the rest of the list.
        if (auto clean = gguf::sanitize_model_id(std::string(id))) ids.push_back(std::move(*clean));
    }
    return ids;
}

}  // namespace

Result<std::vector<std::string>, std::string> list_provider_models(
    std::string_view provider_id, std::string_view base_url, std::string_view key,
    const ProviderCallOptions& options) {
    const Protocol protocol = protocol_of(provider_id);
    // The client comes before the request, so a client failure is reported ahead of a bad base or
    // a missing key.
    auto client = endpoint::build_http_client(options.time_limit, options.http);
    if (!client) return Err(std::move(client).error());
    auto request = build_request(protocol, base_url, key, options.hosts);
    if (!request) return Err(std::move(request).error());

    auto response = client->send(*request, options.cancel);
    // The error from send is dropped; whatever made it fail, the operator sees one text per
    // protocol.
    if (!response) return Err(std::string(connection_text(protocol)));
    const int status = response->status();
    // Checked before the body is read, so the JSON of an error answer is never taken for a model
    // list.
    if (status < 200 || status > 299) return Err(endpoint::http_status_text(status));

    auto doc = endpoint::read_json_bounded(std::move(*response), kModelListBodyLimit);
    if (!doc) return Err(std::move(doc).error());
    auto ids = extract_ids(protocol, *doc);
    // Covers a missing array, an empty one, and one in which no entry gave an acceptable id.
    if (ids.empty()) return Err(std::string(kNoModelsText));
    return ids;
}

}  // namespace tarnvik::ai::probe
