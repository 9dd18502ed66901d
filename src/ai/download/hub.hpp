#pragma once
// Where model files come from: the hub's fixed host names, the download URL of a repository
// file, and the rule that every redirect must pass. The hosts are constants of the program;
// a test passes a loopback `HubEndpoints` value instead, nothing in the environment widens it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/url.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::download {

inline constexpr std::string_view kHubMainHost = "huggingface.co";
inline constexpr std::string_view kHubShortHost = "hf.co";
inline constexpr std::string_view kHubCdnSuffix = "cdn-lfs.huggingface.co";
inline constexpr std::string_view kHubStorageSuffix = "xethub.hf.co";
inline constexpr uint16_t kHubPort = 443;

// Which redirect targets a download may follow: https only, no credentials or fragment,
// this port, and a host equal to or under one of `hosts`, or under one of `suffixes`.
struct RedirectRule {
    std::vector<std::string> hosts = {std::string(kHubMainHost), std::string(kHubShortHost)};
    std::vector<std::string> suffixes = {std::string(kHubCdnSuffix),
                                         std::string(kHubStorageSuffix)};
    uint16_t port = kHubPort;
};

struct HubEndpoints {
    std::string base_url = "https://" + std::string(kHubMainHost);
    RedirectRule redirects;
    endpoint::HttpClientOptions client;
    // The credential store service holding the hub token ("builtin:HF_TOKEN").
    std::string credential_service;  // empty: the program's own
};

// base/owner/name/resolve/main/<file>?download=true. Errors: "caminho de arquivo GGUF
// inseguro ou inválido", "repositório Hugging Face inválido", "URL Hugging Face inválida: {}",
// "URL Hugging Face não aceita segmentos", "caminho de arquivo Hugging Face inválido".
Result<endpoint::Url, std::string> hub_download_url(std::string_view base_url,
                                                    std::string_view repo, std::string_view file,
                                                    bool addon_file = false);

bool is_allowed_redirect(const endpoint::Url& url, const RedirectRule& rule = {});

// Equal scheme, host and port (a missing port counts as the scheme's default).
bool same_origin(const endpoint::Url& a, const endpoint::Url& b);

}  // namespace tarnvik::ai::download
