/*
 * Runs decode_stream_chunk over a table of JSON texts and checks either the decoded choices and
 * error or the failure text. Each row is decoded on its own, with no state carried between rows.
 * Rows that must fail name only a piece of the message, so the rest of its wording may change
 * freely. A separate test pins the form of syntax errors: their prefix and the position they end
 * with.
 */
#include <gtest/gtest.h>

#include "ai/stream_chunk.hpp"

using tarnvik::ai::decode_stream_chunk;

namespace {

// Rows fill these fields by position and may stop early, leaving the defaults for the rest. A new
// field therefore belongs at the end, or the existing rows would shift.
struct Case {
    const char* data;
    // Decides which other fields count: a true row is checked against the choices and error
    // fields, a false row against failure_has alone.
    bool ok;
    size_t choices = 0;
    // Empty both when the delta has no content key and when its content is null; the decoder gives
    // the same result for the two.
    std::optional<std::string> first_content;
    // Kept apart from error_message because an error object may lack a message: {"error":{}} gives
    // an error without text, while {"error":null} gives no error at all.
    bool has_error = false;
    std::optional<std::string> error_message;
    // Must be set in every row with ok false, since it goes straight to find, which needs a real
    // string.
    const char* failure_has = nullptr;  // a piece of the decoder's message
};

// clang-format off
const Case kCases[] = {
    {R"({"choices":[{"delta":{"content":"a"}}]})", true, 1, "a"},
    {R"({"choices":[{"delta":{}}]})", true, 1, std::nullopt},
    {R"({"choices":[{"delta":{"content":null}}]})", true, 1, std::nullopt},
    {R"({"choices":[]})", true, 0},
    {R"({})", true, 0},
    {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", true, 2, "a"},
    {R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"hi"},"finish_reason":null}],"usage":null})", true, 1, "hi"},
    {R"({"error":{"message":"quota"},"choices":[{"delta":{"content":"x"}}]})", true, 1, "x", true, "quota"},
    {R"({"error":{}})", true, 0, std::nullopt, true, std::nullopt},
    {R"({"error":null})", true, 0},
    {"  {\"choices\":[]}  \n", true, 0},
    {R"({"choices":[{"index":0}]})", false, 0, {}, false, {}, "missing field `delta`"},
    {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false, 0, {}, false, {}, "duplicate field `content`"},
    {R"({"choices":[],"choices":[]})", false, 0, {}, false, {}, "duplicate field `choices`"},
    {R"({"x":{"y":1,"y":2},"choices":[]})", false, 0, {}, false, {}, "duplicate field `y`"},
    {R"({"choices":{}})", false, 0, {}, false, {}, "invalid type: map, expected a sequence"},
    {R"({"choices":null})", false, 0, {}, false, {}, "invalid type: null"},
    {R"({"choices":[{"delta":{"content":5}}]})", false, 0, {}, false, {}, "invalid type: integer `5`, expected a string"},
    {R"({"choices":[{"delta":null}]})", false, 0, {}, false, {}, "expected struct ChunkDelta"},
    {R"({"error":"boom"})", false, 0, {}, false, {}, "expected struct StreamError"},
    {R"([1])", false, 0, {}, false, {}, "invalid type: sequence, expected struct StreamChunk"},
    {"", false, 0, {}, false, {}, "at line 1 column 0"},
    {" ", false, 0, {}, false, {}, "at line 1 column"},
    {R"({"choices":[]} x)", false, 0, {}, false, {}, "at line 1 column"},
    {"{\"choices\":\n[", false, 0, {}, false, {}, "at line 2 column"},
    // values the decoder does not read are still checked for duplicate keys and syntax
    {R"({"x":[[{"a":1,"a":2}]],"choices":[]})", false, 0, {}, false, {}, "duplicate field `a`"},
    {R"({"x":[{"y":[{"b":[],"c":{"d":0,"d":0}}]}],"choices":[]})", false, 0, {}, false, {}, "duplicate field `d`"},
    {R"({"choices":[{"delta":{"content":{"a":1,"a":1}}}]})", false, 0, {}, false, {}, "duplicate field `a`"},
    {R"({"choices":[{"delta":{"content":"a"},"logprobs":{"k":[{"k":1}],"k":2}}]})", false, 0, {}, false, {}, "duplicate field `k`"},
    {R"({"x":[[1,]],"choices":[]})", false, 0, {}, false, {}, "parse error: "},
    {R"({"x":[[{"a":}]],"choices":[]})", false, 0, {}, false, {}, "parse error: "},
    // and the fields it reads keep their kinds when they hold containers
    {R"({"choices":[{"delta":{"content":[1,[2]]}}]})", false, 0, {}, false, {}, "invalid type: sequence, expected a string"},
    {R"({"choices":[[{"delta":{}}]]})", false, 0, {}, false, {}, "invalid type: sequence, expected struct ChunkChoice"},
    {R"({"choices":[{"delta":[{"content":"a"}]}]})", false, 0, {}, false, {}, "invalid type: sequence, expected struct ChunkDelta"},
    {R"({"error":{"message":{"a":[1]}}})", false, 0, {}, false, {}, "invalid type: map, expected a string"},
    {R"({"x":[[[{"choices":[]}]]],"choices":[{"delta":{"content":"ok"}}],"y":{"error":1}})", true, 1, "ok"},
    {R"({"choices":[{"delta":{"content":"a","extra":{"content":5}}},{"delta":{"content":"b"},"x":[{"delta":1}]}]})", true, 2, "a"},
    {R"({"error":{"message":"m","detail":[{"message":1}]},"choices":[]})", true, 0, std::nullopt, true, "m"},
};
// clang-format on

}  // namespace

TEST(StreamChunk, DecodesStrictly) {
    for (const auto& c : kCases) {
        auto r = decode_stream_chunk(c.data);
        // A wrong outcome ends the whole test, because the lines below read the value or the error
        // according to c.ok.
        ASSERT_EQ(r.has_value(), c.ok) << c.data << (r ? "" : ": " + r.error());
        if (!c.ok) {
            EXPECT_NE(r.error().find(c.failure_has), std::string::npos)
                << c.data << ": " << r.error();
            // A failed result holds no chunk, so the checks on choices and error must be skipped.
            continue;
        }
        EXPECT_EQ(r->choices.size(), c.choices) << c.data;
        // Only the first choice's content is compared; in rows with two choices the second is
        // covered by the count alone.
        if (!r->choices.empty()) {
            // Compares optionals, so a missing content differs from an empty string.
            EXPECT_EQ(r->choices[0].delta.content, c.first_content) << c.data;
        }
        EXPECT_EQ(r->error.has_value(), c.has_error) << c.data;
        // Guards the read of the message; an error missing where one was expected has already been
        // reported by the line above.
        if (r->error) {
            EXPECT_EQ(r->error->message, c.error_message) << c.data;
        }
    }
}

// The input stops right after a colon, where a value has to follow.
TEST(StreamChunk, SyntaxErrorsReadAsParseErrors) {
    auto r = decode_stream_chunk("{\"choices\":");
    ASSERT_FALSE(r.has_value());
    // With a start position of 0, rfind can match only at the very beginning, so the result is 0
    // or npos and the prefix cannot be found further in.
    EXPECT_EQ(r.error().rfind("parse error: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
}
