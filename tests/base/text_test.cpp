// The shared decimal readers and scalar counting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
        // The two readers differ on a leading plus: "+12" is refused here and read as 12 by the
        // other one. A lone "+" is refused by both.
        std::optional<uint64_t> digits;     // parse_decimal_digits
        std::optional<uint64_t> unsigned_;  // parse_unsigned_decimal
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
    // An empty optional never equals one holding 0, so a refusal cannot pass for the value zero.
    // The limit applies to the value, not the length, which is why "0005" passes with 5. The last
    // two cases exceed 64 bits: unchecked arithmetic would wrap 18446744073709551616 to 0, which
    // is below the limit.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal_digits(c.text, c.max), c.digits) << '"' << c.text << '"';
        EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.unsigned_) << '"' << c.text << '"';
    }
}

TEST(Scalars, CountsCharactersAndEachIllFormedByte) {
    EXPECT_EQ(count_scalars(""), 0u);
    // Ten bytes, 1 + 2 + 3 + 4, but four characters.
    EXPECT_EQ(count_scalars("aé中😀"), 4u);
    EXPECT_EQ(count_scalars("a\xE2\x82"), 3u);  // a cut-off sequence: one per byte
    // The literal is split because "b" is a hex digit and would otherwise be taken into the \x
    // escape.
    EXPECT_EQ(count_scalars("\xFF"
                            "b"),
              2u);
}

TEST(Ascii, LowersAndComparesOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-TYPE: GGUF"), "content-type: gguf");
    // É is C3 89 and stays so; a Unicode-aware lowering would give C3 A9.
    EXPECT_EQ(ascii_lower("ÉTÉ"), "\xC3\x89t\xC3\x89");  // only the T is ASCII
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-length"));
    // One text is a prefix of the other, so comparing just the shared length would wrongly call
    // them equal.
    EXPECT_FALSE(ascii_iequals("Content-Length", "content-lengt"));
    EXPECT_FALSE(ascii_iequals("É", "é"));  // not ASCII: left as bytes
    EXPECT_FALSE(ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by 32 but are not letters
}

}  // namespace

TEST(CutToBytes, NeverSplitsACharacter) {
    using tarnvik::text::cut_to_bytes;
    struct Case {
        std::string text;
        // The limit is in bytes. When it falls inside a character, the cut moves back to where
        // that character starts: "ab" plus a four-byte emoji is six bytes, so a limit of 5 leaves
        // "ab". The result can therefore be empty, as with a limit of 2 on a three-byte character.
        size_t max;
        std::string want;
    };
    const std::string e = "\xc3\xa9";              // é, two bytes
    const std::string euro = "\xe2\x82\xac";       // €, three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // four bytes
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abc", 10, "abc"},
        {"abcd", 3, "abc"},
        {"", 0, ""},
        {"a" + e, 2, "a"},
        {"a" + e, 3, "a" + e},
        {e + e, 3, e},
        {euro + "x", 1, ""},
        {euro + "x", 2, ""},
        {euro + "x", 3, euro},
        {"ab" + emoji, 5, "ab"},
        {"ab" + emoji, 6, "ab" + emoji},
        {"\x80\x80\x80\x80\x80", 2, "\x80\x80"},  // not UTF-8: cut where asked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_to_bytes(c.text, c.max), c.want) << c.text.size() << " / " << c.max;
    }
    std::string accented;
    // This makes 3000 bytes with a character boundary at each even offset, so the limit of 2000 is
    // met exactly.
    for (int i = 0; i < 1500; ++i) accented += e;
    auto cut = cut_to_bytes(accented, 2000);
    EXPECT_EQ(cut.size(), 2000u);
    EXPECT_TRUE(tarnvik::text::is_valid_utf8(cut));
    // One leading byte moves the boundaries to odd offsets. Offset 2000 now falls inside a
    // character, and the cut goes back to 1 + 2 * 999 = 1999.
    accented = "x" + accented;
    cut = cut_to_bytes(accented, 2000);
    EXPECT_EQ(cut.size(), 1999u);
    EXPECT_TRUE(tarnvik::text::is_valid_utf8(cut));
}

TEST(SplitLines, CutsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    using V = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        V lines;
    };
    // A line feed ends a line rather than starting another, so "a\n" is one line and empty text
    // has none. An empty line between two line feeds is kept, and a carriage return without a line
    // feed after it stays in the text.
    const Case cases[] = {
        {"", V{}},
        {"a", V{"a"}},
        {"a\n", V{"a"}},
        {"a\r\nb", V{"a", "b"}},
        {"\n\nb\n", V{"", "", "b"}},
        {"a\rb\r", V{"a\rb\r"}},
        {"x\r\n\r\n", V{"x", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(tarnvik::text::split_lines(c.text), c.lines) << c.text;
}

// What the screens trim from what the operator types and how they shorten titles and
// excerpts: Unicode White_Space only, whole characters only.
TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
    using tarnvik::text::is_blank;
    using tarnvik::text::trim_white_space;
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\xc2\xa0\xe3\x80\x80\xe2\x80\x83\xc2\x85", ""},  // NBSP, ideographic space, em space, NEL
        {"  a b  ", "a b"},
        {"\xe3\x80\x80\xe4\xb8\xad\xe6\x96\x87\xe3\x80\x80", "\xe4\xb8\xad\xe6\x96\x87"},  // 中文
        {"\xe2\x80\x8b"
         "x",
         "\xe2\x80\x8b"
         "x"},                         // a zero-width space is not White_Space
        {" \xff ", "\xff"},            // an ill-formed byte is kept
        {"a \xe2\x80", "a \xe2\x80"},  // so is a sequence cut off at the end
        {"\xe2\x80 a", "\xe2\x80 a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.want) << '"' << c.text << '"';
        // A text is blank exactly when trimming leaves nothing, so the expected trim result serves
        // for both functions. Empty text counts as blank.
        EXPECT_EQ(is_blank(c.text), c.want.empty()) << '"' << c.text << '"';
    }
}

TEST(FirstScalars, KeepsWholeCharacters) {
    using tarnvik::text::first_scalars;
    struct Case {
        std::string_view text;
        // Counted in characters, not bytes: with 4, the mixed case keeps ten bytes and drops the
        // "b". A count beyond the text's length returns the whole text.
        size_t n;
        std::string_view want;
    };
    const Case cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 10, "abc"},
        {"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
         "b",
         4, "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"\xc3\xa9\xc3\xa9", 1, "\xc3\xa9"},
        {"\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
        {"\xff"
         "ab",
         2,
         "\xff"
         "a"},  // an ill-formed byte counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_scalars(c.text, c.n), c.want) << '"' << c.text << "\" " << c.n;
    }
}
