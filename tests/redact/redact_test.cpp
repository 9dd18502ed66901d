#include <gtest/gtest.h>

#include "process_security/redact/redact.hpp"

using tarnvik::process_security::mask_secrets_in_text;
using tarnvik::process_security::redact_secret_words;
using tarnvik::process_security::redact_secrets;

TEST(RedactSecrets, WordsOfOneText) {
    struct Case {
        const char* text;
        const char* cleaned;
    } cases[] = {
        // An authorization header: the scheme and the header name stay, the credential goes.
        {"Authorization: Bearer abc.def-123 done", "Authorization: Bearer [REDACTED] done"},
        {"authorization:xyz123456 next", "[REDACTED] next"},
        {"authorization: plain", "authorization: [REDACTED]"},
        // After "basic" the next word is masked; "token" alone and its next word stay.
        {"basic dXNlcjpwdw== ok", "basic [REDACTED] ok"},
        {"token abc", "token abc"},
        {"Bearer token secretvalue tail", "Bearer token [REDACTED] tail"},
        // A marker word goes whole, punctuation included.
        {"failed (password=hunter2) x", "failed [REDACTED] x"},
        {"url?api_key=1&b=2 API-KEY=z Token=q access_token=v client_secret=w",
         "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
        // Published key prefixes, wrapped in punctuation, any case.
        {"(sk-proj-abcdef), ghp_abc AIzaSyXYZ xoxb-1 xoxp-2",
         "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
        {"github_pat github_pat_11ABCDEFG", "github_pat [REDACTED]"},
        {"AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPL akiaiosfodnn7example1",
         "[REDACTED] AKIAIOSFODNN7EXAMPL akiaiosfodnn7example1"},
        // Credentials glued into a longer word: query parameters and compact JSON.
        {"https://h/v1/models?key=AIzaSyABC", "[REDACTED]"},
        {"{\"api_key\":\"sk-abc\"}", "[REDACTED]"},
        {"{\"Authorization\":\"Bearer zai.key.value\"}", "{\"Authorization\":\"Bearer [REDACTED]"},
        // Ordinary words, including ones near the prefixes, are kept exactly.
        {"task-list disk-usage skill tokens Tokenizer",
         "task-list disk-usage skill tokens Tokenizer"},
        // White space of any kind splits words and is collapsed to one blank.
        {"a\tb\n\nc\u3000d ", "a b c d"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secret_words(c.text), c.cleaned) << c.text;
}

TEST(RedactSecrets, FlagIsSharedAcrossCalls) {
    bool flag = false;
    EXPECT_EQ(redact_secrets("Authorization:", flag), "Authorization:");
    EXPECT_TRUE(flag);
    EXPECT_EQ(redact_secrets("Bearer", flag), "Bearer");
    EXPECT_TRUE(flag);
    EXPECT_EQ(redact_secrets("\"tok\",", flag), "[REDACTED]");
    EXPECT_FALSE(flag);
    EXPECT_EQ(redact_secrets("word", flag), "word");
}

TEST(MaskSecretsInText, KeepsLayoutAndQuotes) {
    EXPECT_EQ(mask_secrets_in_text("2026 ERROR x: falhou error=\"HTTP 401  Bearer sk-abc\" n=1\n"),
              "2026 ERROR x: falhou error=\"HTTP 401  Bearer [REDACTED]\" n=1\n");
    EXPECT_EQ(mask_secrets_in_text("  (password=x)\tok"), "  ([REDACTED])\tok");
    EXPECT_EQ(mask_secrets_in_text("nada a esconder aqui"), "nada a esconder aqui");
    // Cleaning twice changes nothing more.
    std::string once = mask_secrets_in_text("Authorization: Bearer abc (password=x) sk-1");
    EXPECT_EQ(once, "Authorization: Bearer [REDACTED] ([REDACTED]) [REDACTED]");
    EXPECT_EQ(mask_secrets_in_text(once), once);
    EXPECT_EQ(redact_secret_words(redact_secret_words("Bearer abc next")),
              "Bearer [REDACTED] next");
}
