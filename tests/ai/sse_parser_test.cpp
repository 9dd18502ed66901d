// The event-stream parser against cases from the WHATWG event stream rules, each fed in
// the pieces given (so line ends, BOMs and UTF-8 sequences split across reads are seen).
#include <gtest/gtest.h>

#include "ai/sse_parser.hpp"

using tarnvik::ai::SseError;
using tarnvik::ai::SseEvent;
using tarnvik::ai::SseParser;

namespace {

// Held in the order type, data, id, which the brace lists in the table rely on. A row that expects
// no id writes an empty string there, since the comparison below is exact.
struct Expected {
    std::string type;
    std::string data;
    std::string id;
};

struct Case {
    const char* name;
    // Each piece is one feed call on the same parser, so a break between pieces may fall inside a
    // line end, a BOM or a character.
    std::vector<std::string> pieces;
    // Events finished before a failure count too: in the row with \xFF, "a" is still expected
    // along with the error.
    std::vector<Expected> events;
    std::optional<SseError::Kind> error;  // after the events
};

// Hex escapes take as many hex digits as follow, so "\xBF" and "data" are separate literals;
// joined, the d and a would be read as part of the escape. The NUL row passes its length, 17
// bytes, because a string built from the bare literal would end at the NUL.
const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {"one event", {"data: a\n\n"}, {{"message", "a", ""}}, {}},
        {"lines joined by LF", {"data: a\ndata: b\n\n"}, {{"message", "a\nb", ""}}, {}},
        {"BOM skipped",
         {"\xEF\xBB\xBF"
          "data: a\n\n"},
         {{"message", "a", ""}},
         {}},
        {"BOM split across reads",
         {"\xEF", "\xBB",
          "\xBF"
          "data: a\n\n"},
         {{"message", "a", ""}},
         {}},
        {"only the first BOM",
         {"\xEF\xBB\xBF\xEF\xBB\xBF"
          "data: a\n\n"},
         {},
         {}},
        {"CR, CRLF and LF",
         {"data:a\r\rdata:b\r\n\r\ndata:c\n\n"},
         {{"message", "a", ""}, {"message", "b", ""}, {"message", "c", ""}},
         {}},
        {"CRLF split across reads", {"data: a\r", "\n\r", "\n"}, {{"message", "a", ""}}, {}},
        {"lines split anywhere", {"da", "ta: he", "llo\n", "\n"}, {{"message", "hello", ""}}, {}},
        {"comments", {": ping\n\ndata: x\n: mid\ndata: y\n\n"}, {{"message", "x\ny", ""}}, {}},
        {"event and id", {"event: delta\nid: 7\ndata: z\n\n"}, {{"delta", "z", "7"}}, {}},
        {"id persists",
         {"id: 1\ndata: a\n\ndata: b\n\n"},
         {{"message", "a", "1"}, {"message", "b", "1"}},
         {}},
        {"id with NUL ignored",
         {std::string("id: a\0b\ndata: q\n\n", 17)},
         {{"message", "q", ""}},
         {}},
        {"empty data line", {"data\n\n"}, {{"message", "", ""}}, {}},
        {"one leading space removed", {"data:  two\n\n"}, {{"message", " two", ""}}, {}},
        {"no data, no event; type reset", {"event: x\n\ndata: y\n\n"}, {{"message", "y", ""}}, {}},
        {"unknown fields ignored",
         {"foo: bar\nretry: soon\ndata: a\n\n"},
         {{"message", "a", ""}},
         {}},
        {"unfinished event dropped", {"data: a\n\ndata: b\n"}, {{"message", "a", ""}}, {}},
        {"multibyte split", {"data: \xC3", "\xA9\n\n"}, {{"message", "\xC3\xA9", ""}}, {}},
        {"invalid UTF-8 after an event",
         {"data: a\n\ndata: \xFF\n\n"},
         {{"message", "a", ""}},
         SseError::Kind::Utf8},
        {"surrogate is invalid", {"data: \xED\xA0\x80\n\n"}, {}, SseError::Kind::Utf8},
        {"cut UTF-8 at the end",
         {"data: a\n\ndata: \xC3"},
         {{"message", "a", ""}},
         SseError::Kind::Utf8},
    };
    return kCases;
}

}  // namespace

TEST(SseParser, FollowsTheEventStreamRules) {
    for (const auto& c : cases()) {
        SseParser p;
        std::vector<SseEvent> events;
        std::optional<SseError> err;
        for (const auto& piece : c.pieces) {
            err = p.feed(piece, events);
            // Stopping here keeps the first error; another feed would overwrite err.
            if (err) break;
        }
        // Some faults show only at the end of input: a last piece ending in \xC3 may still be
        // continued by the next read, so it is finish that reports it. A complete line without its
        // blank line is no error, and its event is just dropped.
        if (!err) err = p.finish();
        // Must hold before the loop, which indexes both lists by the same i.
        ASSERT_EQ(events.size(), c.events.size()) << c.name;
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].type, c.events[i].type) << c.name;
            EXPECT_EQ(events[i].data, c.events[i].data) << c.name;
            EXPECT_EQ(events[i].id, c.events[i].id) << c.name;
        }
        EXPECT_EQ(err.has_value(), c.error.has_value())
            << c.name << ": " << (err ? err->message : "");
        // A missing or unexpected error was reported above; the kinds are compared only when both
        // sides hold one, as reading an empty optional is undefined.
        if (err && c.error) {
            EXPECT_EQ(err->kind, *c.error) << c.name;
        }
    }
}

TEST(SseParser, RetryAndErrorTexts) {
    SseParser p;
    std::vector<SseEvent> events;
    // The second retry value is not a number and leaves the 1500 of the first in place.
    EXPECT_FALSE(p.feed("retry: 1500\nretry: x\n\n", events).has_value());
    EXPECT_EQ(p.retry_ms(), 1500u);

    SseParser bad;
    // The index counts bytes from the start of the input: "data: ok" and its line feed fill 0 to
    // 8, so the bad byte is at 9.
    auto err = bad.feed("data: ok\n\xFF", events);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "invalid utf-8 sequence of 1 bytes from index 9");
    // Nothing more is taken after a failure.
    EXPECT_TRUE(bad.feed("data: more\n\n", events).has_value());

    // \xE2 opens a three-byte character and \x82 continues it, so feed waits for the third byte.
    // The index in the message is that of the opening byte, after the six bytes of "data: ".
    SseParser cut;
    EXPECT_FALSE(cut.feed("data: \xE2\x82", events).has_value());
    auto end = cut.finish();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->message, "incomplete utf-8 byte sequence from index 6");
}

// No blank line is ever sent, so the data lines pile up in one unfinished event and no event may
// come out. Nine lines of 1 MiB each must be enough to reach the bound.
TEST(SseParser, RefusesAnEventLargerThanTheBound) {
    SseParser p;
    std::vector<SseEvent> events;
    std::string line = "data: " + std::string(1 << 20, 'x');
    std::optional<SseError> err;
    // The loop ends at the first refusal, so err still holds it for the checks below.
    for (size_t i = 0; i < 9 && !err; ++i) err = p.feed(line + "\n", events);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind, SseError::Kind::Parse);
    EXPECT_TRUE(events.empty());
}
