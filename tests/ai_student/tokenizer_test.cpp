#include <gtest/gtest.h>

#include "ai/tokenizer/tokenizer.hpp"
#include "support/student/student_fixture.hpp"

namespace {
using tarnvik::ai::tokenizer::BpeTokenizer;
using tarnvik::testing::bpe_tokenizer_json;
using tarnvik::testing::byte_level_char;
using Ids = std::vector<uint32_t>;

TEST(StudentTokenizer, MergesSpecialsAndNfc) {
    const std::string G = byte_level_char(' ');  // "Ġ"
    for (bool tuples : {false, true}) {
        auto tok = BpeTokenizer::from_json(
            bpe_tokenizer_json({{"O", "l"}, {"Ol", "á"}, {G, "x"}}, {"<|endoftext|>"}, tuples));
        ASSERT_TRUE(tok) << tok.error();
        EXPECT_EQ(*tok->encode("Ol"), (Ids{256}));
        // "á" is two byte-level characters here, so the second merge never applies.
        EXPECT_EQ(*tok->encode("Olá"), (Ids{256, 0xC3, 0xA1}));
        EXPECT_EQ(*tok->encode("a x"), (Ids{'a', 258}));
        EXPECT_EQ(*tok->encode("hi<|endoftext|>Ol"), (Ids{'h', 'i', 259, 256}));
        // NFC first: e + combining acute is é.
        EXPECT_EQ(*tok->encode("e\xCC\x81"), (Ids{0xC3, 0xA9}));
        EXPECT_TRUE(tok->encode("")->empty());
        EXPECT_EQ(*tok->decode_bytes(256), "Ol");
        EXPECT_EQ(*tok->decode_bytes(0xE4), "\xE4");
        EXPECT_EQ(*tok->decode_bytes(' '), " ");
        EXPECT_EQ(*tok->decode_bytes(259), "<|endoftext|>");
        EXPECT_FALSE(tok->decode_bytes(999));
    }
}

TEST(StudentTokenizer, RegexSplitsWords) {
    const std::string G = byte_level_char(' ');
    auto tok = BpeTokenizer::from_json(bpe_tokenizer_json({{G, "a"}, {"a", "b"}}, {}));
    ASSERT_TRUE(tok);
    // " ab" splits as " ab" (a word with its leading space): Ġa merges before ab.
    EXPECT_EQ(*tok->encode(" ab"), (Ids{256, 'b'}));
    // "ab12" splits into "ab", "1", "2".
    EXPECT_EQ(*tok->encode("ab12"), (Ids{257, '1', '2'}));
}

TEST(StudentTokenizer, RefusesWhatItCannotRead) {
    EXPECT_FALSE(BpeTokenizer::from_json("{"));
    EXPECT_FALSE(BpeTokenizer::from_json(R"({"model":{"type":"WordPiece","vocab":{}}})"));
    EXPECT_FALSE(BpeTokenizer::from_file("/nonexistent/tokenizer.json"));
}

}  // namespace
