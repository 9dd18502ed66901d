#include <sys/stat.h>

#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

#include "ai/tokenizer/tokenizer.hpp"
#include "support/student/student_fixture.hpp"
#include "support/temp_dir.hpp"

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

// A tokenizer.json text with `id` in place of the vocabulary id of "a" (or of an added token,
// or of a post-processor's special token).
std::string with_id(const std::string& where, const std::string& id) {
    std::string vocab = "{\"a\": 0, \"b\": 1}", added = "[]", post = "null";
    if (where == "vocab") vocab = "{\"a\": " + id + ", \"b\": 1}";
    if (where == "added") added = "[{\"id\": " + id + ", \"content\": \"<s>\"}]";
    if (where == "post")
        post =
            "{\"type\": \"TemplateProcessing\", \"single\": [{\"SpecialToken\": {\"id\": "
            "\"<s>\"}}, {\"Sequence\": {\"id\": \"A\"}}], \"special_tokens\": {\"<s>\": "
            "{\"ids\": [" +
            id + "]}}}";
    return "{\"added_tokens\": " + added + ", \"post_processor\": " + post +
           ", \"model\": {\"type\": \"BPE\", \"vocab\": " + vocab + ", \"merges\": []}}";
}

TEST(StudentTokenizer, IdsAreIntegersInRange) {
    for (const char* where : {"vocab", "added", "post"}) {
        ASSERT_TRUE(BpeTokenizer::from_json(with_id(where, "0"))) << where;
        EXPECT_TRUE(BpeTokenizer::from_json(with_id(where, "4294967295"))) << where;
        for (const char* bad : {"-1", "3.5", "2.0", "4294967296", "18446744073709551617", "1e300",
                                "-1e300", "\"7\"", "null"}) {
            auto tok = BpeTokenizer::from_json(with_id(where, bad));
            ASSERT_FALSE(tok) << where << " " << bad;
            EXPECT_NE(tok.error().find("is not an integer id in [0, 2^32)"), std::string::npos)
                << where << " " << bad << ": " << tok.error();
        }
    }
}

TEST(StudentTokenizer, LongWordsMergeWhole) {
    // 32 KiB without a space, and 10k CJK characters: one pre-token each.
    auto tok = BpeTokenizer::from_json(bpe_tokenizer_json({{"a", "a"}, {"aa", "aa"}}, {}));
    ASSERT_TRUE(tok);
    auto ids = tok->encode(std::string(32768, 'a'));
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, Ids(8192, 257));
    ids = tok->encode(std::string(32767, 'a'));
    ASSERT_TRUE(ids);
    Ids odd(8191, 257);
    odd.push_back(256);
    odd.push_back('a');
    EXPECT_EQ(*ids, odd);
    // "中" is E4 B8 AD; merging its three bytes in two steps leaves one id per character.
    const std::string e4 = byte_level_char(0xE4), b8 = byte_level_char(0xB8),
                      ad = byte_level_char(0xAD);
    auto cjk = BpeTokenizer::from_json(bpe_tokenizer_json({{b8, ad}, {e4, b8 + ad}}, {}));
    ASSERT_TRUE(cjk);
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "中";
    ids = cjk->encode(text);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, Ids(10000, 257));
    // Equal ranks go left to right: "aaa" is [aa, a], never [a, aa].
    EXPECT_EQ(*tok->encode("aaa"), (Ids{256, 'a'}));
}

TEST(StudentTokenizer, SpecialAndEndTokens) {
    auto tok = BpeTokenizer::from_json(
        bpe_tokenizer_json({}, {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}));
    ASSERT_TRUE(tok);
    EXPECT_TRUE(tok->is_special(256) && tok->is_special(257) && tok->is_special(258));
    EXPECT_TRUE(tok->is_end(256));
    EXPECT_FALSE(tok->is_end(257));
    EXPECT_TRUE(tok->is_end(258));
    EXPECT_FALSE(tok->is_special('a') || tok->is_end('a') || tok->is_special(999));
}

TEST(StudentTokenizer, FilesAreBoundedRegularFiles) {
    tarnvik::testing::TempDir tmp;
    // A FIFO is refused without blocking, and so is a folder.
    const auto fifo = tmp / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = BpeTokenizer::from_file(fifo);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
    EXPECT_FALSE(BpeTokenizer::from_file(tmp.path()));
    // Over the byte limit: refused before it is read.
    const auto big = tmp / "big.json";
    {
        std::ofstream out(big, std::ios::binary);
        out << "{\"x\": \"" << std::string(BpeTokenizer::kFileLimit, 'x') << "\"}";
    }
    r = BpeTokenizer::from_file(big);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("file larger than"), std::string::npos) << r.error();
    // Under it, but made of tiny values whose parsed tree would dwarf the text.
    std::string tiny = "{\"x\": [";
    for (size_t i = 0; i <= BpeTokenizer::kMaxValues; ++i) tiny += "0,";
    tiny += "0]}";
    r = BpeTokenizer::from_json(tiny);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "tokenizer.json: more than " + std::to_string(BpeTokenizer::kMaxValues) + " values");
    // A merge whose pieces are not in the vocabulary.
    std::string json = bpe_tokenizer_json({{"a", "b"}}, {});
    const std::string key = "\"ab\":256";
    ASSERT_NE(json.find(key), std::string::npos);
    json.replace(json.find(key), key.size(), "\"zz\":256");
    r = BpeTokenizer::from_json(json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tokenizer.json: merge \"a b\" outside the vocabulary");
}

TEST(StudentTokenizer, RefusesWhatItCannotRead) {
    // Each refusal keeps the reader's reason, so the operator can see what is wrong.
    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"{", "tokenizer.json: not JSON: "},
        {"{\"model\": 1,}", "tokenizer.json: not JSON: "},
        {"[1, 2]", "tokenizer.json: not a JSON object"},
    };
    for (const auto& c : refused) {
        auto r = BpeTokenizer::from_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().rfind(c.reason, 0), 0u) << c.text << ": " << r.error();
        // A syntax error names where reading stopped.
        if (std::string_view(c.reason).ends_with(": ")) {
            EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
        }
    }
    EXPECT_FALSE(BpeTokenizer::from_json(R"({"model":{"type":"WordPiece","vocab":{}}})"));
    EXPECT_FALSE(BpeTokenizer::from_file("/nonexistent/tokenizer.json"));
}

}  // namespace
