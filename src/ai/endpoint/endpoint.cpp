/*
 * Decides which base URLs the program may contact and builds request URLs below them. Text is
 * trimmed and parsed, then refused at the first rule it breaks, and what remains becomes a
 * ValidatedEndpoint that records whether its host is loopback. The loopback query and the
 * normalised form both rerun that validation, so they accept exactly the same texts. Joining a
 * path takes an endpoint that has already passed and refuses pieces that would climb out of its
 * base path.
 */
#include "ai/endpoint/endpoint.hpp"

#include "ai/endpoint/text.hpp"

namespace tarnvik::ai::endpoint {
namespace {

Unexpected<std::string> fail(const char* text) {
    return Err(std::string(text));
}

// Exact loopback: "localhost" (any case, nothing around it), 127.0.0.0/8 and ::1. An
// IPv4-mapped IPv6 address and "localhost." are not loopback, and no name is resolved.
bool host_is_loopback(const Url& url) {
    const std::string& host = url.host();
    // Nine is the length of "localhost", so the loop stays inside both strings. Any other length
    // goes straight to the address test.
    if (host.size() == 9) {
        bool same = true;
        static constexpr std::string_view kLocal = "localhost";
        for (size_t i = 0; i < 9; ++i) {
            char c = host[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != kLocal[i]) same = false;
        }
        if (same) return true;
    }
    switch (url.host_kind()) {
        case HostKind::Ipv4:
            return (url.ipv4() >> 24) == 127;
        case HostKind::Ipv6: {
            const auto& a = url.ipv6();
            for (int i = 0; i < 7; ++i) {
                if (a[i] != 0) return false;
            }
            return a[7] == 1;
        }
        default:
            return false;
    }
}

bool is_double_dot_piece(std::string_view piece) {
    std::string lower(piece);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    // Either dot may be written as "%2e", which gives four spellings; lowering the case first
    // makes "%2E" match too.
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

Result<ValidatedEndpoint, std::string> validate_endpoint_base_url(std::string_view text) {
    auto parsed = parse_url(trim_white_space(text));
    if (!parsed) return fail("endpoint inválido");
    Url url = std::move(*parsed);
    if (url.has_opaque_path()) return fail("endpoint não pode ser usado como URL base");
    if (!url.username().empty() || !url.password().empty()) {
        return fail("endpoint não pode conter usuário ou senha");
    }
    if (url.query() || url.fragment())
        return fail("endpoint base não pode conter query ou fragmento");
    if (url.port() && *url.port() == 0) return fail("endpoint não pode usar a porta zero");
    if (url.host_kind() == HostKind::None || url.host_kind() == HostKind::Empty)
        return fail("endpoint sem host");
    // Worked out before the returns below, because they move `url` away.
    const bool loopback = host_is_loopback(url);
    if (url.scheme() == "https") return ValidatedEndpoint{std::move(url), loopback};
    if (url.scheme() == "http") {
        if (!loopback) return fail("HTTP só é permitido em loopback exato");
        return ValidatedEndpoint{std::move(url), true};
    }
    return fail("endpoint deve usar HTTPS ou HTTP em loopback");
}

bool endpoint_is_loopback(std::string_view text) {
    auto v = validate_endpoint_base_url(text);
    return v && v->is_loopback;
}

Result<std::string, std::string> normalized_endpoint_base(std::string_view text) {
    auto v = validate_endpoint_base_url(text);
    if (!v) return Err(std::move(v).error());
    return trim_trailing_slashes(v->url.href());
}

Result<Url, std::string> join_endpoint_path(const ValidatedEndpoint& endpoint,
                                            std::string_view raw) {
    // The path setter drops every tab, LF and CR before it reads the path, so ".\t./x"
    // would reach it as "../x": check (and join) the text the setter will actually see.
    std::string stripped;
    stripped.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') stripped += c;
    }
    std::string_view relative = stripped;
    if (relative.find_first_of("#?") != std::string_view::npos)
        return fail("caminho de endpoint inválido");
    // The URL parser also splits special paths at "\" and reads "%2e" as a dot, so a
    // piece is checked in the form the parser will see it.
    size_t start = 0;
    // Each piece between separators is tested, including the last: "a/../b" gives "a", "..", "b"
    // and fails on the second. Empty pieces pass.
    for (;;) {
        size_t slash = relative.find_first_of("/\\", start);
        auto piece = relative.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (is_double_dot_piece(piece)) return fail("caminho de endpoint inválido");
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A base path of "/" becomes empty here, so the single "/" added below is right for both
    // cases: "/" with "models" gives "/models", and "/v1/" with "/models" gives "/v1/models". An
    // empty relative path leaves a trailing slash, "/v1/".
    std::string base = trim_trailing_slashes(endpoint.url.path());
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    // Only the path of this copy changes, so scheme, host and port stay the ones that were
    // validated.
    Url joined = endpoint.url;
    joined.set_path(base + "/" + std::string(relative));
    return joined;
}

std::string trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::string_view> model_env_var_for_provider(std::string_view id) {
    if (id == "openai") return "OPENAI_MODEL";
    if (id == "anthropic") return "ANTHROPIC_MODEL";
    if (id == "gemini") return "GEMINI_MODEL";
    if (id == "moonshot") return "MOONSHOT_MODEL";
    if (id == "zai") return "ZAI_MODEL";
    if (id == "opencode") return "VQ_OPENCODE_MODEL";
    return std::nullopt;
}

}  // namespace tarnvik::ai::endpoint
