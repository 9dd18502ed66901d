// The shared decimal readers and scalar counting.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "base/text/text.hpp"

namespace {

using tarnvik::text::ascii_iequals;
using tarnvik::text::ascii_lower;
using tarnvik::text::count_scalars;
using tarnvik::text::parse_decimal_digits;
using tarnvik::text::parse_unsigned_decimal;

TEST(Decimal, DigitsUpToTheLimit) {
    struct Case {
        const char* text;
        uint64_t max;
        std::optional<uint64_t> digits;    // parse_decimal_digits
        std::optional<uint64_t> unsigned_; // parse_unsigned_decimal
    } cases[] = {
        {"0", 255, 0, 0},
        {"255", 255, 255, 255},
        {"256", 255, std::nullopt, std::nullopt},
        {"7", 5, std::nullopt, std::nullopt},  // a single digit above the limit
        {"0005", 5, 5, 5},
        {"+12", 255, std::nullopt, 12},
        {"+", 255, std::nullopt, std::nullopt},
        {"", 255, std::nullopt, std::nullopt},
        {"-1", 255, std::nullopt, std::nullopt},
        {" 1", 255, std::nullopt, std::nullopt},
        {"1e3", UINT64_MAX, std::nullopt, std::nullopt},
        {"4294967295", UINT32_MAX, 4294967295u, 4294967295u},
        {"4294967296", UINT32_MAX, std::nullopt, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt, std::nullopt},
        {"99999999999999999999", UINT64_MAX, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal_digits(c.text, c.max), c.digits) << '"' << c.text << '"';
        EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.unsigned_) << '"' << c.text << '"';
    }
}

TEST(Scalars, CountsCharactersAndEachIllFormedByte) {
    EXPECT_EQ(count_scalars(""), 0u);
    EXPECT_EQ(count_scalars("aé中😀"), 4u);
    EXPECT_EQ(count_scalars("a\xE2\x82"), 3u);  // a cut-off sequence: one per byte
    EXPECT_EQ(count_scalars("\xFF" "b"), 2u);
}

TEST(Ascii, LowersAndComparesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-TYPE: GGUF"), "content-type: gguf");
    EXPECT_EQ(ascii_lower("ÉTÉ"), "\xC3\x89t\xC3\x89");  // only the T is ASCII
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-length"));
    EXPECT_FALSE(ascii_iequals("Content-Length", "content-lengt"));
    EXPECT_FALSE(ascii_iequals("É", "é"));  // not ASCII: left as bytes
    EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by 32 but are not letters
}

}  // namespace
