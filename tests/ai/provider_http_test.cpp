/*
 * Checks the two things a provider call is built from here: the exact bytes of the streaming chat
 * body and the Gemini URL made from a model id. The body is compared as text where key order and
 * escapes matter, and parsed back where only the decoded content does. The URL cases feed ids with
 * reserved characters and confirm that they stay inside one path segment.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/provider_http.hpp"

using namespace tarnvik::ai;

TEST(ChatCompletionBody, IsCompactWithSortedKeys) {
    EXPECT_EQ(
        chat_completion_body("m", "S", "U"),
        R"({"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"m","stream":true})");
    // An empty system prompt still produces a system message, so the user message stays at index
    // 1.
    EXPECT_EQ(
        chat_completion_body("m", "", "U"),
        R"({"messages":[{"content":"","role":"system"},{"content":"U","role":"user"}],"model":"m","stream":true})");
    // The bytes nlohmann writes for the same document (it sorts keys and writes compactly).
    std::string system = "quote \" back \\ nl \n tab \t ctl \x01 del \x7f \xC3\xA9 / <";
    nlohmann::json doc = {
        {"model", "m"},
        {"stream", true},
        {"messages",
         {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", "U"}}}}};
    EXPECT_EQ(chat_completion_body("m", system, "U"), doc.dump());
    // Ill-formed UTF-8 goes out as U+FFFD, so the body is always valid JSON.
    auto body = chat_completion_body("m",
                                     "a\xFF"
                                     "b",
                                     "\xC3");
    // \xFF cannot start a UTF-8 sequence, so this one byte becomes one U+FFFD and the b after it
    // survives. The input literal is split because \xFFb would be read as one longer hex escape.
    EXPECT_EQ(nlohmann::json::parse(body)["messages"][0]["content"],
              "a\xEF\xBF\xBD"
              "b");
    // A lead byte cut off at the end of the text is replaced as well.
    EXPECT_EQ(nlohmann::json::parse(body)["messages"][1]["content"], "\xEF\xBF\xBD");
}

TEST(GeminiRequestPath, ModelIdIsOneEncodedSegment) {
    // A percent sign in the id is itself encoded, so m%2F becomes m%252F and decodes once to the
    // id that was given.
    struct Case {
        const char* model;
        const char* href;
    };
    // clang-format off
    const Case cases[] = {
        {"gemini-2.5-pro", "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:generateContent"},
        {"a/b?c#d", "https://generativelanguage.googleapis.com/v1beta/models/a%2Fb%3Fc%23d:generateContent"},
        {"../../v1/files", "https://generativelanguage.googleapis.com/v1beta/models/..%2F..%2Fv1%2Ffiles:generateContent"},
        {"..", "https://generativelanguage.googleapis.com/v1beta/models/..:generateContent"},
        {"x\\..\\y", "https://generativelanguage.googleapis.com/v1beta/models/x%5C..%5Cy:generateContent"},
        {"m%2F", "https://generativelanguage.googleapis.com/v1beta/models/m%252F:generateContent"},
        {"a:b", "https://generativelanguage.googleapis.com/v1beta/models/a%3Ab:generateContent"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto u = gemini_generate_content_url(c.model);
        ASSERT_TRUE(u.has_value()) << c.model;
        EXPECT_EQ(u->href(), c.href) << c.model;
        EXPECT_FALSE(u->query().has_value()) << c.model;
        EXPECT_FALSE(u->fragment().has_value()) << c.model;
        // The three segments are v1beta, models and the id with :generateContent. An unescaped
        // slash, or a resolved "..", would change this count.
        EXPECT_EQ(u->path_segments().size(), 3u) << c.model;
    }
    auto local = gemini_generate_content_url("m", "http://127.0.0.1:9/");
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->href(), "http://127.0.0.1:9/v1beta/models/m:generateContent");
    // mailto:x has no hierarchical path to append segments to, so the result holds an error text.
    auto bad = gemini_generate_content_url("m", "mailto:x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "endpoint Gemini inválido");
}
