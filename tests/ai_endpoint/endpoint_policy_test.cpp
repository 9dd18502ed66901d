/*
 * Pins down which endpoint addresses are accepted and how request URLs are built from them. A base
 * address goes through validation, which yields either a parsed URL with a loopback flag or a
 * fixed error text; a validated base can then be joined with a relative path. Tables drive both
 * stages, and the exact texts are compared, so rewording a message means changing the rows here.
 * The remaining tests cover the trimmed form of a base, the lookup of model variables by provider
 * and the replacement of a Gemini path error.
 */
#include <gtest/gtest.h>

#include "ai/endpoint/endpoint.hpp"

using namespace tarnvik::ai::endpoint;

namespace {

struct PolicyCase {
    const char* input;
    const char* error;  // nullptr: accepted
    bool loopback = false;
    const char* href = nullptr;  // the accepted URL, when checked
};

// clang-format off
const PolicyCase kPolicy[] = {
    {" \t https://api.example.com/v1 \xE2\x80\x83", nullptr, false, "https://api.example.com/v1"},
    {"HTTPS://API.Example.COM:443/v1/", nullptr, false, "https://api.example.com/v1/"},
    {"https://api.example.com", nullptr, false, "https://api.example.com/"},
    {"example.com/v1", "endpoint inválido"},
    {"https://exa mple.com/", "endpoint inválido"},
    {"", "endpoint inválido"},
    {"localhost:8080", "endpoint não pode ser usado como URL base"},
    {"mailto:ops@example.com", "endpoint não pode ser usado como URL base"},
    {"https://user@api.example.com/", "endpoint não pode conter usuário ou senha"},
    {"https://:secret@api.example.com/", "endpoint não pode conter usuário ou senha"},
    {"http://user:pw@localhost/", "endpoint não pode conter usuário ou senha"},
    {"https://api.example.com/v1?key=1", "endpoint base não pode conter query ou fragmento"},
    {"https://api.example.com/v1?", "endpoint base não pode conter query ou fragmento"},
    {"https://api.example.com/v1#", "endpoint base não pode conter query ou fragmento"},
    {"http://localhost:0/", "endpoint não pode usar a porta zero"},
    {"https://api.example.com:0", "endpoint não pode usar a porta zero"},
    {"file:///etc/passwd", "endpoint sem host"},
    {"foo:/no/host", "endpoint sem host"},
    // loopback, exactly
    {"http://localhost:8080/v1", nullptr, true, "http://localhost:8080/v1"},
    {"http://LocalHost/", nullptr, true, "http://localhost/"},
    {"http://127.0.0.1:11434", nullptr, true, "http://127.0.0.1:11434/"},
    {"http://127.255.3.9/", nullptr, true},
    {"http://0x7f.1/", nullptr, true, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, true, "http://127.0.0.1/"},
    {"http://[::1]:8080/", nullptr, true, "http://[::1]:8080/"},
    {"http://[0:0::1]/", nullptr, true, "http://[::1]/"},
    {"https://localhost/", nullptr, true},
    {"https://127.0.0.1:9/", nullptr, true},
    {"http://192.168.1.5/", "HTTP só é permitido em loopback exato"},
    {"http://10.0.0.1:8080/", "HTTP só é permitido em loopback exato"},
    {"http://localhost./", "HTTP só é permitido em loopback exato"},
    {"http://foo.localhost/", "HTTP só é permitido em loopback exato"},
    {"http://localhost.example.com/", "HTTP só é permitido em loopback exato"},
    {"http://[::ffff:127.0.0.1]/", "HTTP só é permitido em loopback exato"},
    {"http://[::2]/", "HTTP só é permitido em loopback exato"},
    {"http://128.0.0.1/", "HTTP só é permitido em loopback exato"},
    {"http://api.example.com/", "HTTP só é permitido em loopback exato"},
    {"https://[::ffff:127.0.0.1]/", nullptr, false},
    // other schemes, loopback hosts included
    {"ftp://localhost/", "endpoint deve usar HTTPS ou HTTP em loopback"},
    {"ws://127.0.0.1/", "endpoint deve usar HTTPS ou HTTP em loopback"},
    {"wss://api.example.com/", "endpoint deve usar HTTPS ou HTTP em loopback"},
    {"foo://localhost/", "endpoint deve usar HTTPS ou HTTP em loopback"},
};
// clang-format on

}  // namespace

TEST(EndpointPolicy, ValidatesBaseUrls) {
    for (const auto& c : kPolicy) {
        auto r = validate_endpoint_base_url(c.input);
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.input;
            EXPECT_EQ(r.error(), c.error) << c.input;
            // A refused address is not loopback either, even when its host is localhost, as in the
            // row with a user and password.
            EXPECT_FALSE(endpoint_is_loopback(c.input)) << c.input;
        } else {
            ASSERT_TRUE(r.has_value()) << c.input << ": " << r.error();
            EXPECT_EQ(r->is_loopback, c.loopback) << c.input;
            // The standalone query must agree with the flag stored by validation.
            EXPECT_EQ(endpoint_is_loopback(c.input), c.loopback) << c.input;
            // Rows without an href check only acceptance and the loopback flag.
            if (c.href) {
                EXPECT_EQ(r->url.href(), c.href) << c.input;
            }
        }
    }
}

TEST(EndpointPolicy, NormalisedBaseHasNoTrailingSlash) {
    // The parser lowers the case of scheme and host and drops the default port; the normalisation
    // then takes off the final slash.
    EXPECT_EQ(*normalized_endpoint_base("HTTPS://API.Example.COM:443/v1/"),
              "https://api.example.com/v1");
    EXPECT_EQ(*normalized_endpoint_base("https://api.example.com"), "https://api.example.com");
    // The whole run of slashes goes, not just one, and a port that is not the default stays.
    EXPECT_EQ(*normalized_endpoint_base("http://127.0.0.1:8080///"), "http://127.0.0.1:8080");
    // Normalising applies the same policy as validation and passes its error on.
    EXPECT_EQ(normalized_endpoint_base("http://example.com/").error(),
              "HTTP só é permitido em loopback exato");
    EXPECT_EQ(trim_trailing_slashes("a/b///"), "a/b");
    // Input made only of slashes shrinks to an empty string.
    EXPECT_EQ(trim_trailing_slashes("///"), "");
    EXPECT_EQ(trim_trailing_slashes(""), "");
}

// Slashes where the two parts meet collapse into one, so "v1//" with "///models" gives
// "/v1/models", while the inner "a//b" is kept. Any ".." segment is refused, even in "a/../b",
// which would stay below the base. The test must see what the URL parser will see: percent-encoded
// dots and backslashes count, and tabs and line breaks are dropped first, so ".\t./x" is really
// "../x".
TEST(EndpointPolicy, JoinsRequestPaths) {
    struct JoinCase {
        const char* base;
        const char* relative;
        const char* href;  // nullptr: "caminho de endpoint inválido"
    };
    // clang-format off
    const JoinCase cases[] = {
        {"https://api.example.com/v1/", "/models", "https://api.example.com/v1/models"},
        {"https://api.example.com", "chat/completions", "https://api.example.com/chat/completions"},
        {"http://127.0.0.1:8080/v1", "chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
        {"https://api.example.com/v1//", "///models", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1", "", "https://api.example.com/v1/"},
        {"https://api.example.com/v1", "./models", "https://api.example.com/v1/models"},
        {"https://api.example.com/v1", "a//b", "https://api.example.com/v1/a//b"},
        {"https://api.example.com/v1", "a b", "https://api.example.com/v1/a%20b"},
        {"https://api.example.com/v1", "..", nullptr},
        {"https://api.example.com/v1", "../models", nullptr},
        {"https://api.example.com/v1", "a/../b", nullptr},
        {"https://api.example.com/v1", "a/..", nullptr},
        {"https://api.example.com/v1", "models?x=1", nullptr},
        {"https://api.example.com/v1", "models#x", nullptr},
        {"https://api.example.com/v1", "?", nullptr},
        // the parser reads these as ".." too
        {"https://api.example.com/v1", "%2e%2E/x", nullptr},
        {"https://api.example.com/v1", ".%2e/x", nullptr},
        {"https://api.example.com/v1", "a\\..\\x", nullptr},
        // tab, LF and CR vanish before the parser reads the path
        {"https://api.example.com/v1/", ".\t./x", nullptr},
        {"https://api.example.com/v1/", "..\n/x", nullptr},
        {"https://api.example.com/v1/", "%2\te%2e/admin", nullptr},
        {"https://api.example.com/v1/", "a/.\r./b", nullptr},
        {"https://api.example.com/v1/", "\t?x", nullptr},
        {"https://api.example.com/v1", "chat/\tcompletions\r\n", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1", ".\t/models", "https://api.example.com/v1/models"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Joining takes a validated endpoint, so a base that breaks the policy stops the test
        // before the path is tried.
        auto ep = validate_endpoint_base_url(c.base);
        ASSERT_TRUE(ep.has_value()) << c.base;
        auto r = join_endpoint_path(*ep, c.relative);
        if (c.href) {
            ASSERT_TRUE(r.has_value()) << c.relative;
            EXPECT_EQ(r->href(), c.href) << c.relative;
        } else {
            ASSERT_FALSE(r.has_value()) << c.relative << " joined as " << r->href();
            EXPECT_EQ(r.error(), "caminho de endpoint inválido");
        }
    }
}

TEST(EndpointPolicy, ModelOverrideVariables) {
    EXPECT_EQ(model_env_var_for_provider("openai"), "OPENAI_MODEL");
    EXPECT_EQ(model_env_var_for_provider("anthropic"), "ANTHROPIC_MODEL");
    EXPECT_EQ(model_env_var_for_provider("gemini"), "GEMINI_MODEL");
    EXPECT_EQ(model_env_var_for_provider("moonshot"), "MOONSHOT_MODEL");
    EXPECT_EQ(model_env_var_for_provider("zai"), "ZAI_MODEL");
    // This name is not the provider's upper-case form plus "_MODEL", so the names cannot be
    // derived by that rule alone.
    EXPECT_EQ(model_env_var_for_provider("opencode"), "VQ_OPENCODE_MODEL");
    // Provider ids match by exact case, and custom or unknown ids yield no variable.
    EXPECT_FALSE(model_env_var_for_provider("OpenAI").has_value());
    EXPECT_FALSE(model_env_var_for_provider("custom:3").has_value());
    EXPECT_FALSE(model_env_var_for_provider("nimbrel").has_value());
}

TEST(EndpointPolicy, GeminiPathErrorReplacesTheFailure) {
    // A mailto URL parses, but its path is opaque and has no segments to append to. That makes the
    // append fail, and the wrapper must swap its error for the fixed Gemini text.
    auto opaque = parse_url("mailto:x");
    ASSERT_TRUE(opaque.has_value());
    auto r = invalid_gemini_endpoint_error(opaque->append_path_segment("v1beta"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "endpoint Gemini inválido");

    auto base = parse_url("https://gemini.example.com");
    // A successful append passes through the wrapper as a success.
    EXPECT_TRUE(invalid_gemini_endpoint_error(base->append_path_segment("v1beta")).has_value());
}
