// The URL parser against cases worked out from the WHATWG URL Standard's rules: each
// input with the serialisation the basic parser gives, or a failure.
#include <gtest/gtest.h>

#include "ai/endpoint/url.hpp"

using tarnvik::ai::endpoint::encode_path_segment;
using tarnvik::ai::endpoint::HostKind;
using tarnvik::ai::endpoint::parse_url;

namespace {

struct Case {
    const char* input;
    const char* href;  // nullptr: the parser fails
};

// clang-format off
const Case kCases[] = {
    // scheme and host case, default ports, an empty path becomes "/"
    {"http://example.com", "http://example.com/"},
    {"HTTP://EXAMPLE.COM/Path", "http://example.com/Path"},
    {"https://example.com:443/", "https://example.com/"},
    {"http://example.com:80/", "http://example.com/"},
    {"http://example.com:0080/", "http://example.com/"},
    {"http://example.com:443/", "http://example.com:443/"},
    {"https://example.com:8443", "https://example.com:8443/"},
    {"https://example.com:/", "https://example.com/"},
    {"http://example.com:65535/", "http://example.com:65535/"},
    {"http://example.com:65536/", nullptr},
    {"http://example.com:8a/", nullptr},
    {"http://[::1]:0/", "http://[::1]:0/"},
    // white space around and tabs or newlines inside are dropped
    {"  http://example.com/ \n", "http://example.com/"},
    {"ht\ttp://exa\nmple.com/a\rb", "http://example.com/ab"},
    // special-scheme slashes and backslashes
    {"http:example.com/x", "http://example.com/x"},
    {"https:///example.com", "https://example.com/"},
    {"http://example.com\\a\\b", "http://example.com/a/b"},
    {"http:///", nullptr},
    {"http://", nullptr},
    // IPv4 number forms
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://2130706433/", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://127.0.0.1./", "http://127.0.0.1/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://1.0x100/", "http://1.0.1.0/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://4294967296/", nullptr},
    {"http://256.0.0.1/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://09/", nullptr},
    {"http://foo.09/", nullptr},
    {"http://foo.0x/", nullptr},
    {"http://1.2.3.a/", "http://1.2.3.a/"},
    // IPv6: compression, the first longest zero run, embedded IPv4, failures
    {"http://[::1]/", "http://[::1]/"},
    {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
    {"http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/"},
    {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
    {"http://[::1.2.3.4]/", "http://[::102:304]/"},
    {"http://[::1/", nullptr},
    {"http://[1::2::3]/", nullptr},
    {"http://[:1]/", nullptr},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
    {"http://[1:2:3:4:5:6:7]/", nullptr},
    {"http://[::1.2.3]/", nullptr},
    {"http://[::1.2.3.04]/", nullptr},
    {"http://[::256.0.0.1]/", nullptr},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr},
    {"http://[12345::]/", nullptr},
    // domains: percent-decoding, IDNA, forbidden code points
    {"http://ex%41mple.com/", "http://example.com/"},
    {"http://EXAMPLE.COM./", "http://example.com./"},
    {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/"},
    {"http://\xC3\x9F.de/", "http://xn--zca.de/"},
    {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
    {"http://a b/", nullptr},
    {"http://exa%mple.com/", nullptr},
    {"http://ex^ample/", nullptr},
    {"http://ex|ample/", nullptr},
    {"http://a%00b/", nullptr},
    {"http://a<b/", nullptr},
    // user info
    {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
    {"http://@host/", "http://host/"},
    {"http://:pw@host/", "http://:pw@host/"},
    {"http://a@b@host/", "http://a%40b@host/"},
    {"http://user@/", nullptr},
    // paths: dot segments, percent-encoding
    {"http://example.com/a/./b/../c", "http://example.com/a/c"},
    {"http://example.com/%2e%2E/x", "http://example.com/x"},
    {"http://example.com/a/.%2E", "http://example.com/"},
    {"http://example.com/a b", "http://example.com/a%20b"},
    {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
    {"http://example.com/{}`<>\"", "http://example.com/%7B%7D%60%3C%3E%22"},
    {"http://example.com/a%2Fb", "http://example.com/a%2Fb"},
    // query and fragment sets
    {"http://example.com/?a b'", "http://example.com/?a%20b%27"},
    {"foo://example.com/?a b'", "foo://example.com/?a%20b'"},
    {"http://example.com/?", "http://example.com/?"},
    {"http://example.com/#a b`", "http://example.com/#a%20b%60"},
    {"http://example.com#", "http://example.com/#"},
    // non-special and opaque URLs
    {"localhost:8080", "localhost:8080"},
    {"mailto:a@b", "mailto:a@b"},
    {"foo://EXAMPLE.com:99/p", "foo://EXAMPLE.com:99/p"},
    {"foo:/a/b", "foo:/a/b"},
    {"file:///etc/hosts", "file:///etc/hosts"},
    {"file://localhost/etc", "file:///etc"},
    // no scheme
    {"example.com/v1", nullptr},
    {"127.0.0.1:8080", nullptr},
    {"1http://x/", nullptr},
    {"", nullptr},
};
// clang-format on

}  // namespace

TEST(UrlParser, FollowsTheStandardsRules) {
    for (const auto& c : kCases) {
        auto r = parse_url(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(r.has_value()) << c.input << " parsed as " << (r ? r->href() : "");
        } else {
            ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
            EXPECT_EQ(r->href(), c.href) << c.input;
        }
    }
}

TEST(UrlParser, ExposesComponents) {
    auto u = parse_url("https://User:Pw@[::1]:8443/v1/x?q#f");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->username(), "User");
    EXPECT_EQ(u->password(), "Pw");
    EXPECT_EQ(u->host_kind(), HostKind::Ipv6);
    EXPECT_EQ(u->host(), "[::1]");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->path(), "/v1/x");
    EXPECT_EQ(u->query(), "q");
    EXPECT_EQ(u->fragment(), "f");

    auto v4 = parse_url("http://0x7f.0.0.1");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(v4->host_kind(), HostKind::Ipv4);
    EXPECT_EQ(v4->ipv4(), 0x7f000001u);
    EXPECT_EQ(v4->port_or_known_default(), 80);

    auto opaque = parse_url("localhost:8080");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->scheme(), "localhost");
    EXPECT_EQ(opaque->host_kind(), HostKind::None);
}

TEST(UrlParser, PathSetterEncodesAndResolves) {
    struct PathCase {
        const char* path;
        const char* href;
    };
    const PathCase cases[] = {
        {"/v1/chat completions", "http://h:1/v1/chat%20completions"},
        {"a?b#c", "http://h:1/a%3Fb%23c"},
        {"/v1/./models", "http://h:1/v1/models"},
        {"/v1/../../x", "http://h:1/x"},
        {"\\a\\b", "http://h:1/a/b"},
        {"", "http://h:1/"},
    };
    for (const auto& c : cases) {
        auto u = parse_url("http://h:1/old?q=1");
        ASSERT_TRUE(u.has_value());
        u->set_path(c.path);
        EXPECT_EQ(u->href(), std::string(c.href) + "?q=1") << c.path;
    }
    auto opaque = parse_url("mailto:x");
    ASSERT_TRUE(opaque.has_value());
    opaque->set_path("/y");
    EXPECT_EQ(opaque->href(), "mailto:x");
}

TEST(UrlParser, AppendedSegmentsStayOneSegment) {
    auto u = parse_url("https://api.example.com/v1/");
    ASSERT_TRUE(u.has_value());
    ASSERT_TRUE(u->append_path_segment("a/b?c#d\\e%2e").has_value());
    EXPECT_EQ(u->href(), "https://api.example.com/v1/a%2Fb%3Fc%23d%5Ce%252e");
    EXPECT_FALSE(u->append_path_segment("..").has_value());
    EXPECT_FALSE(u->append_path_segment(".").has_value());

    auto opaque = parse_url("mailto:x");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_FALSE(opaque->append_path_segment("y").has_value());

    EXPECT_EQ(encode_path_segment("Az09-._~ :/\xC3\xA9"), "Az09-._~%20%3A%2F%C3%A9");
}
