#pragma once
// A URL as the WHATWG URL Standard's basic parser leaves it (no base URL): scheme and
// domain lower-cased, IPv4 number forms and IPv6 compression normalised, the scheme's
// default port dropped, every component percent-encoded with its own set. Every remote
// base the system talks to is parsed here before the endpoint policy looks at it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::endpoint {

enum class HostKind : uint8_t {
    None,    // no host at all ("mailto:x", "foo:/p")
    Empty,   // the empty host ("file:///p", "foo:///p")
    Domain,  // an ASCII domain after IDNA processing
    Ipv4,
    Ipv6,
    Opaque,  // the host of a non-special URL, percent-encoded as written
};

class Url {
  public:
    const std::string& scheme() const { return scheme_; }
    // http, https, ws, wss, ftp and file get the standard's special treatment.
    bool is_special() const;
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }

    HostKind host_kind() const { return host_kind_; }
    // The host as serialised: a domain, dotted IPv4, "[v6]", an opaque host or "".
    const std::string& host() const { return host_; }
    bool has_host() const { return host_kind_ != HostKind::None; }
    uint32_t ipv4() const { return ipv4_; }
    const std::array<uint16_t, 8>& ipv6() const { return ipv6_; }

    // The explicit port; none when absent or equal to the scheme's default.
    std::optional<uint16_t> port() const { return port_; }
    // The explicit port, else the scheme's default port; none for schemes without one.
    std::optional<uint16_t> port_or_known_default() const;

    // A URL whose path is opaque ("mailto:x", "localhost:8080") cannot serve as a base.
    bool has_opaque_path() const { return opaque_path_; }
    // The serialised path: "/a/b", "/" for an empty special path, the opaque path as is.
    std::string path() const;
    const std::vector<std::string>& path_segments() const { return segments_; }

    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The whole serialisation.
    std::string href() const;

    // The standard's pathname setter: parses `path` from the path start state, so "."
    // and ".." segments are resolved and characters outside the path set are
    // percent-encoded. Does nothing on a URL with an opaque path.
    void set_path(std::string_view path);

    // Appends one segment, percent-encoding every byte outside A-Z a-z 0-9 - . _ ~, so
    // "/", "?", "#", "\" and "%" in the text stay inside the segment. Fails for a URL
    // that cannot be a base, and for "." and ".." (no URL path can hold those as text).
    Result<void, std::string> append_path_segment(std::string_view segment);

    bool operator==(const Url& o) const { return href() == o.href(); }

  private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    HostKind host_kind_ = HostKind::None;
    std::string host_;
    uint32_t ipv4_ = 0;
    std::array<uint16_t, 8> ipv6_{};
    std::optional<uint16_t> port_;
    bool opaque_path_ = false;
    std::string opaque_;                 // the opaque path
    std::vector<std::string> segments_;  // the hierarchical path
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses an absolute URL (no base). The error is a short English parser message such as
// "relative URL without a base" or "invalid IPv6 address".
Result<Url, std::string> parse_url(std::string_view input);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string encode_path_segment(std::string_view text);

}  // namespace tarnvik::ai::endpoint
