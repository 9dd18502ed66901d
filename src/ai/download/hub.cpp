/*
 * Builds the download URL of a file in a hub repository and decides which redirects a download may
 * follow. hub_download_url checks the file path and the repository first and then assembles the
 * URL from segments of plain name characters, so neither can add a query, a fragment or a step up
 * the path. is_allowed_redirect and same_origin judge URLs that are already parsed; nothing here
 * keeps state.
 */
#include "ai/download/hub.hpp"

#include <fmt/format.h>

#include "ai/download/plan.hpp"

namespace tarnvik::ai::download {
namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool clean_segment(std::string_view s) {
    // "." and ".." consist of permitted characters, so name_char alone would let them through, and
    // URL parsing would then resolve them as steps within the path.
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        if (!name_char(c)) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ends_with_dot_domain(std::string_view host, std::string_view domain) {
    // Demands at least one character before the dot and keeps the subtraction below from wrapping.
    // For the domain "hf.co", "a.hf.co" has 7 > 6 characters and ends in ".hf.co", so it matches;
    // "xhf.co" has only 6 and does not.
    if (host.size() <= domain.size() + 1) return false;
    return host.substr(host.size() - domain.size() - 1) == "." + std::string(domain);
}

}  // namespace

Result<endpoint::Url, std::string> hub_download_url(std::string_view base_url,
                                                    std::string_view repo, std::string_view file,
                                                    bool addon_file) {
    const FileKind kind = addon_file ? FileKind::Safetensors : FileKind::Gguf;
    if (!is_safe_model_path(file, kind))
        return Err(std::string("caminho de arquivo GGUF inseguro ou inválido"));
    auto repo_parts = split_path_segments(repo, '/');
    if (repo_parts.size() != 2 || !clean_segment(repo_parts[0]) || !clean_segment(repo_parts[1]))
        return Err(std::string("repositório Hugging Face inválido"));
    auto parsed = endpoint::parse_url(base_url);
    if (!parsed.ok()) return Err(fmt::format("URL Hugging Face inválida: {}", parsed.error()));
    endpoint::Url url = std::move(parsed).value();
    if (url.has_opaque_path()) return Err(std::string("URL Hugging Face não aceita segmentos"));
    std::vector<std::string_view> segments = {repo_parts[0], repo_parts[1], "resolve", "main"};
    for (auto seg : split_path_segments(file, '/')) {
        if (!clean_segment(seg))
            return Err(std::string("caminho de arquivo Hugging Face inválido"));
        segments.push_back(seg);
    }
    // The base's own path (normally "/") is replaced, never extended by a trailing empty one.
    std::string path;
    for (auto seg : segments) path += "/" + std::string(seg);
    url.set_path(path);
    std::string href = url.href();
    // The fragment is cut first, since a question mark after '#' belongs to it. Whatever the base
    // carried of either is gone before the fixed query is added.
    auto hash = href.find('#');
    if (hash != std::string::npos) href.resize(hash);
    auto query = href.find('?');
    if (query != std::string::npos) href.resize(query);
    href += "?download=true";
    auto with_query = endpoint::parse_url(href);
    if (!with_query.ok())
        return Err(fmt::format("URL Hugging Face inválida: {}", with_query.error()));
    return std::move(with_query).value();
}

bool is_allowed_redirect(const endpoint::Url& url, const RedirectRule& rule) {
    if (url.scheme() != "https") return false;
    if (!url.username().empty() || !url.password().empty()) return false;
    if (url.fragment()) return false;
    auto port = url.port_or_known_default();
    if (!port || *port != rule.port) return false;
    // Only the URL's host is lowered, so the rule's entries must be in lower case to match.
    const std::string host = ascii_lower(url.host());
    for (const auto& h : rule.hosts) {
        if (host == h || ends_with_dot_domain(host, h)) return true;
    }
    // This loop lacks the equality test of the one above: a host must lie below a suffix to match
    // it.
    for (const auto& s : rule.suffixes) {
        if (ends_with_dot_domain(host, s)) return true;
    }
    return false;
}

bool same_origin(const endpoint::Url& a, const endpoint::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port_or_known_default() == b.port_or_known_default();
}

}  // namespace tarnvik::ai::download
