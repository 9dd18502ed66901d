// Rules checked before the secret service is touched.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process_security/child_process.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::process_security {
namespace {

TEST(CredentialRules, ReferenceRule) {
    struct Case {
        std::string ref;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"builtin:OPENAI_API_KEY", true},
        {std::string(256, 'r'), true},
        {std::string(257, 'r'), false},
        {"", false},
        {"   ", false},
        {"\u3000", false},  // ideographic space is white space too
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f"
         "b",
         false},
        {"a\u0085b", false},  // C1 control
        {"a\xff", false},
        {" ref with blanks ", true},
        {"ç-漢", true},
    };
    for (const auto& c : cases) {
        auto r = validate_secret_ref(c.ref);
        EXPECT_EQ(r.ok(), c.ok) << c.ref;
        if (!r) {
            EXPECT_EQ(r.error().text(), "referência de credencial inválida");
        }
    }
}

// The secret rule is applied before connecting, so it holds without a keyring.
TEST(CredentialRules, SecretRule) {
    for (const std::string& bad :
         {std::string(16385, 's'), std::string(""), std::string("  \t "), std::string("a\nb"),
          std::string("sk\tx"), std::string("sk\x01"), std::string("\xc3")}) {
        auto r = vault_set("builtin:OPENAI_API_KEY", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "credencial vazia, grande demais ou inválida");
    }
    auto r = vault_set("bad\nref", "sk-valid");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "referência de credencial inválida");
}

TEST(CredentialRules, CustomBrainReferences) {
    struct Case {
        int64_t id;
        std::string ref;
        bool ok;
    };
    const std::vector<Case> cases = {
        {7, "custom-brain:7:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b", true},
        {7, "custom-brain:7:0B0E5C1E-8A3F-4D61-9A2B-3C4D5E6F7A8B", true},
        {7, "custom-brain:7:0b0e5c1e8a3f4d619a2b3c4d5e6f7a8b", true},
        {7, "custom-brain:7:{0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b}", true},
        {7, "custom-brain:7:urn:uuid:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b", true},
        {17, "custom-brain:7:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b", false},
        {7, "custom-brain:17:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b", false},
        {7, "custom-brain:7:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8", false},
        {7, "custom-brain:7:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8bx", false},
        {7, "custom-brain:7:0b0e5c1e-8a3f-4d61-9a2b_3c4d5e6f7a8b", false},
        {7, "custom-brain:7:", false},
        {7, "builtin:OPENAI_API_KEY", false},
        {-3, "custom-brain:-3:0b0e5c1e-8a3f-4d61-9a2b-3c4d5e6f7a8b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_custom_brain_secret_ref(c.id, c.ref), c.ok) << c.ref;
}

TEST(CredentialRules, BuiltinNamesOutsideTheList) {
    EXPECT_FALSE(load_builtin_credential("OPENAI_MODEL"));
    EXPECT_FALSE(load_builtin_credential("openai_api_key"));
    auto s = store_builtin_credential("OPENAI_MODEL", "gpt");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "identificador de credencial não reconhecido");
    auto d = delete_builtin_credential("NOT_A_KEY");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "identificador de credencial não reconhecido");
    EXPECT_TRUE(is_managed_secret_name("TARNVIK_NIMBREL_CLOUD_TOKEN"));
    EXPECT_FALSE(is_managed_secret_name("OPENAI_MODEL"));
    EXPECT_EQ(kManagedSecretNames.front(), "OPENAI_PROJECT_API_KEY");
    EXPECT_EQ(kApplicationId.size(), 19u);
}

TEST(ChildEnvironmentRules, SecretLikeNames) {
    struct Case {
        const char* name;
        bool secret;
    };
    const std::vector<Case> cases = {
        {"OPENAI_API_KEY", true},
        {"HF_TOKEN", true},
        {"XAUTHORITY", true},
        {"DBUS_SESSION_BUS_ADDRESS", true},
        {"http_proxy", true},
        {"HTTPS_PROXY", true},
        {"all_proxy", true},
        {"no_proxy", true},
        {"DATABASE_URL", true},
        {"REDIS_URL", true},
        {"SENTRY_DSN", true},
        {"MY_LICENSE", true},
        {"ssh_private_file", true},
        {"db_passwd", true},
        {"Cookie_jar", true},
        {"PATH", false},
        {"HOME", false},
        {"NO_PROXY_LIST", false},
        {"MY_DATABASE_URL", false},
        {"LANG", false},
        {"", false},
        {"K\xc3\xa9Y", false},
        {"\xffKEY", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_like_env_name(c.name), c.secret) << c.name;
}

}  // namespace
}  // namespace tarnvik::process_security
