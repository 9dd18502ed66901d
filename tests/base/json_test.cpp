// The outside-JSON reader: whole input, NUL refused, out-of-range numbers and every other
// failure as values with their position.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.hpp"

namespace tarnvik {
namespace {

TEST(OutsideJson, ReadsWellFormedText) {
    auto v = parse_json(" {\"a\": [1, -2, 3.5, \"\\u00e9\", null, true]}\n");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ((*v)["a"][0], 1);
    EXPECT_EQ((*v)["a"][1], -2);
    EXPECT_EQ((*v)["a"][3], "\xc3\xa9");
    // This is still below the largest double, about 1.8e308, so it must not count as an overflow.
    EXPECT_TRUE(parse_json("1e308"));
    EXPECT_TRUE(parse_json("18446744073709551616"));  // beyond u64 reads as a float
}

TEST(OutsideJson, HostileTextIsAnErrorValue) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason_has;
        uint64_t line;
        uint64_t column;
    };
    // The column is the last byte consumed on that line, counted from 1. The number in the first
    // overflow case ends at byte 28, hence column 28. For a NUL it is the byte before it: "[1]" is
    // three bytes, hence column 3. Empty input gives 0. Texts with a NUL carry an explicit length,
    // because a string built from the bare literal would end at the NUL.
    const std::vector<Case> cases = {
        {"garbage after a NUL", std::string("{\"a\":1}\0garbage", 15), "unexpected NUL byte", 1, 7},
        {"NUL alone after a value", std::string("[1]\0", 4), "unexpected NUL byte", 1, 3},
        {"NUL on a later line", std::string("[1,\n 2\0]", 8), "unexpected NUL byte", 2, 2},
        {"number overflow", "{\"model\":{\"vocab\":{\"a\":1e400}}}", "number overflow", 1, 28},
        {"negative overflow", "[-1e400]", "number overflow", 1, 7},
        {"syntax", "{\"model\":", "unexpected end of input", 1, 9},
        {"trailing characters", "{} x", "expected end of input", 1, 4},
        {"bad utf8 in a string", "[\"\xff\"]", "ill-formed UTF-8", 1, 3},
        {"empty", "", "unexpected end of input", 1, 0},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.name;
        const JsonParseError& e = r.error();
        EXPECT_NE(e.reason.find(c.reason_has), std::string::npos) << c.name << ": " << e.reason;
        // The JSON library's own exception tag must not reach the reason shown to the user.
        EXPECT_EQ(e.reason.find("[json.exception"), std::string::npos) << c.name;
        EXPECT_EQ(e.line, c.line) << c.name;
        EXPECT_EQ(e.column, c.column) << c.name;
        EXPECT_EQ(e.text(), e.reason + " at line " + std::to_string(c.line) + " column " +
                                std::to_string(c.column))
            << c.name;
    }
}

TEST(OutsideJson, DeepNestingIsReadWithoutRecursion) {
    // A reader that made one call per level could run out of stack at 100000 levels. The value
    // built here must also be destroyed without such recursion when the test ends.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto v = parse_json(deep);
    EXPECT_TRUE(v);
    // Without closing brackets the failure comes at the end of input, while all levels are still
    // open.
    auto cut = parse_json(std::string(100000, '['));
    EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace tarnvik
