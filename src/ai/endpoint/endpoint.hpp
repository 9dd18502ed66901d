#pragma once
// The endpoint policy: every remote base URL passes here before any request is made.
// HTTPS to any host, plain HTTP only to an exact loopback host (localhost, 127.0.0.0/8,
// [::1]; no name resolution), and no user name, password, query or fragment. Nothing
// loosens it: no environment variable, no build flag. Errors are operator texts.
#include <optional>
#include <string>
#include <string_view>

#include "ai/endpoint/url.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::endpoint {

// A remote base URL that passed the policy.
struct ValidatedEndpoint {
    Url url;
    bool is_loopback = false;
};

Result<ValidatedEndpoint, std::string> validate_endpoint_base_url(std::string_view text);

// True when `text` validates and is loopback; false on any validation error.
bool endpoint_is_loopback(std::string_view text);

// The validated URL's serialisation without any trailing "/", or the validation error.
Result<std::string, std::string> normalized_endpoint_base(std::string_view text);

// The endpoint with `relative` appended to its path ("/v1/" + "/models" = "/v1/models").
// Tab, LF and CR are dropped first (the URL parser drops them too); then a "?" or "#"
// anywhere, or a ".." piece, gives "caminho de endpoint inválido".
Result<Url, std::string> join_endpoint_path(const ValidatedEndpoint& endpoint,
                                            std::string_view relative);

// `text` without every trailing "/".
std::string trim_trailing_slashes(std::string_view text);

// The environment variable that overrides a provider's model ("openai" gives
// OPENAI_MODEL, "opencode" VQ_OPENCODE_MODEL), or none for every other id.
std::optional<std::string_view> model_env_var_for_provider(std::string_view provider_id);

// Passes a path-appending result through, replacing its failure by "endpoint Gemini
// inválido" (appending fails for a URL that cannot be a base).
template <class T>
Result<T, std::string> invalid_gemini_endpoint_error(Result<T, std::string> r) {
    if (!r) return Err(std::string("endpoint Gemini inválido"));
    return r;
}

}  // namespace tarnvik::ai::endpoint
