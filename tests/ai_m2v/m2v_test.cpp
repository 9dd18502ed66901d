/*
 * Tests the model2vec embedder in layers: splitting text into words, pooling word pieces into a
 * vector, loading tokenizer.json and model.safetensors from a folder, and the process-wide slot
 * that keeps the result of loading. The embedding tests build a small model in memory with one-hot
 * rows, so the expected vector can be worked out by hand. The loading tests write folders under a
 * temporary directory and compare refusal texts, which the slot repeats in its log line. The slot
 * test changes TARNVIK_M2V_DIR and shared process state, so it resets the slot between steps and
 * puts the variable back at the end.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "ai/m2v/m2v.hpp"
#include "ai/m2v/slot.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "support/m2v/m2v_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::m2v {
namespace {

using tarnvik::testing::TempDirTest;
using Strings = std::vector<std::string>;

// Builds a model without files: token i gets ID i and a row of 256 floats with a single 1 at
// column i % 256. Each token of a small vocabulary then owns one column, and a pooled vector shows
// exactly which tokens were matched.
M2vModel model_of(const Strings& tokens) {
    M2vModel m;
    for (size_t i = 0; i < tokens.size(); ++i) m.vocab[tokens[i]] = i;
    m.embeddings.assign(tokens.size() * 256, 0.0f);
    for (size_t i = 0; i < tokens.size(); ++i) m.embeddings[i * 256 + i % 256] = 1.0f;
    return m;
}

TEST(M2vWordsTest, LowerCasingFoldingAndSplitting) {
    EXPECT_EQ(m2v_words("AÇÃO ação"), (Strings{"acao", "acao"}));
    // ß and ø have no canonical decomposition into a base letter and an accent, so accent folding
    // leaves them alone, while ç and ã above become c and a.
    EXPECT_EQ(m2v_words("Straße Øre"), (Strings{"straße", "øre"}));
    // Punctuation splits a word and is kept as a word of its own; whitespace splits and is
    // dropped.
    EXPECT_EQ(m2v_words("don't"), (Strings{"don", "'", "t"}));
    EXPECT_EQ(m2v_words("a«b»"), (Strings{"a", "«", "b", "»"}));
    EXPECT_TRUE(m2v_words(" \t\n ").empty());
}

TEST(M2vEmbedTest, GreedyWordPieceAndPooling) {
    // "unbelievable" is cut into un + ##believ + ##able, rows 0, 1 and 2. Their mean is 1/3 in
    // three columns, its length is sqrt(3)/3, and dividing gives 1/sqrt(3), about 0.577, in each.
    // Row 3 belongs to "x", which is not in the text, so column 3 stays exactly 0.
    const M2vModel full = model_of({"un", "##believ", "##able", "x"});
    auto v = m2v_embed(full, "unbelievable");
    ASSERT_TRUE(v);
    // Three rows of one at columns 0, 1, 2, averaged and normalised.
    for (size_t d : {0u, 1u, 2u}) EXPECT_NEAR((*v)[d], 1.0 / std::sqrt(3.0), 1e-12);
    EXPECT_EQ((*v)[3], 0.0);
    // Without ##able the whole word yields nothing, not "un" and "##believ".
    EXPECT_FALSE(m2v_embed(model_of({"un", "##believ"}), "unbelievable"));

    const M2vModel letters = model_of({"a", "##a"});
    // The vocabulary could cover a run of any length as "a" plus repeated "##a", so only the word
    // length limit can refuse this: 64 characters pass, 65 do not.
    EXPECT_FALSE(m2v_embed(letters, std::string(65, 'a')));
    EXPECT_TRUE(m2v_embed(letters, std::string(64, 'a')));
    EXPECT_FALSE(m2v_embed(letters, ""));
    EXPECT_FALSE(m2v_embed(letters, "   "));
    // Text with words but no known piece gives no vector, the same result as empty or blank text,
    // so there is no zero vector to normalise.
    EXPECT_FALSE(m2v_embed(letters, "zzz qqq"));
    // Characters after the 32,768th do not count.
    const std::string head = std::string(32767, ' ') + "b";
    // The "b" is character 32,768, the last one that counts. If the trailing "a" were read too,
    // the mean would spread over two columns and the vectors would differ.
    EXPECT_EQ(m2v_embed(model_of({"a", "b"}), head + " a"), m2v_embed(model_of({"a", "b"}), head));
}

class M2vLoadTest : public TempDirTest {
  protected:
    void put(const std::string& name, const std::string& bytes) {
        tarnvik::testing::write_file(tmp / "model" / name, bytes);
    }
    // Returns the refusal text. If the folder loads after all, the expectation records the failure
    // and an empty string comes back, because error() must not be read from a successful result.
    std::string load_error() {
        auto r = load_m2v_model(tmp / "model");
        EXPECT_FALSE(r.ok());
        return r.ok() ? std::string() : r.error();
    }
};

TEST_F(M2vLoadTest, AValidFolderLoads) {
    tarnvik::testing::write_m2v_folder(tmp / "model");
    auto m = load_m2v_model(tmp / "model");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->vocab.size(), tarnvik::testing::default_m2v_tokens().size());
    EXPECT_EQ(m->dim, 256u);
    auto v = m2v_embed(*m, "Prefiro respostas curtas.");
    ASSERT_TRUE(v);
    // The pooled vector has unit length, so its squares sum to 1.
    double sq = 0;
    for (double x : *v) sq += x * x;
    EXPECT_NEAR(sq, 1.0, 1e-12);
}

TEST_F(M2vLoadTest, TinyValuesUnderTheByteLimitAreRefusedBeforeParsing) {
    // A megabyte or so of empty objects beside a valid vocabulary: far below the byte limit,
    // but each would cost a whole parsed value. At scale (31 MiB) this took 2 GB.
    tarnvik::testing::write_m2v_folder(tmp / "model");
    std::string tok = tarnvik::testing::m2v_tokenizer_json(tarnvik::testing::default_m2v_tokens());
    ASSERT_EQ(tok.back(), '}');
    // Drops the closing brace so that an extra "x" array can be added to the valid object; the "}"
    // appended after the loop closes it again. The loop adds kMaxTokenizerValues empty objects and
    // the tail one more, which passes the limit whatever the vocabulary holds.
    tok.pop_back();
    tok += ",\"x\":[";
    for (size_t i = 0; i < kMaxTokenizerValues; ++i) tok += "{},";
    tok += "{}]}";
    // The byte limit and the value limit share one refusal text, so this proves that the refusal
    // below comes from the number of values.
    ASSERT_LT(tok.size(), kTokenizerLimit);
    put("tokenizer.json", tok);
    EXPECT_EQ(load_error(), "tokenizer.json: arquivo excede o limite local");
}

TEST_F(M2vLoadTest, BrokenFoldersAreRefusedWithTheirTexts) {
    using namespace tarnvik::testing;
    const Strings tokens = {"a", "b", "c"};
    const std::string good_tok = m2v_tokenizer_json(tokens);
    const std::string good_rows = m2v_rows_bytes(3);
    std::string nan_rows = good_rows;
    const float nan = std::nanf("");
    // A row is 256 floats of 4 bytes, 1024 in all, so offset 1024 + 8 is row 1, column 2. A single
    // NaN there must be enough to refuse the whole tensor.
    std::memcpy(nan_rows.data() + 1024 + 8, &nan, 4);
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string want;  // exact text, or a prefix ending in '*'
    };
    // The tokenizer cases write no model.safetensors and still expect a tokenizer text, so the
    // tokenizer has to be checked before a missing tensor file is reported. The tensor cases write
    // a good tokenizer first to get past that point.
    const std::vector<Case> cases = {
        {"empty vocab", [&] { put("tokenizer.json", R"({"model":{"vocab":{}}})"); },
         "tokenizer excede o limite de vocabulário"},
        {"no model", [&] { put("tokenizer.json", R"({"vocab":{"a":0}})"); }, "tokenizer sem vocab"},
        {"vocab not object", [&] { put("tokenizer.json", R"({"model":{"vocab":[1]}})"); },
         "tokenizer sem vocab"},
        {"tab token", [&] { put("tokenizer.json", "{\"model\":{\"vocab\":{\"a\\tb\":0}}}"); },
         "tokenizer contém token inválido"},
        {"negative id", [&] { put("tokenizer.json", R"({"model":{"vocab":{"a":-1}}})"); },
         "tokenizer contém ID inválido"},
        {"fractional id", [&] { put("tokenizer.json", R"({"model":{"vocab":{"a":3.5}}})"); },
         "tokenizer contém ID inválido"},
        {"bad utf8", [&] { put("tokenizer.json", "{\"model\":{\"vocab\":{\"\xff\":0}}}"); },
         "tokenizer.json não contém UTF-8 válido"},
        {"syntax", [&] { put("tokenizer.json", "{\"model\":"); },
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 9"},
        // nlohmann throws out_of_range for this one, which no parse-error handler catches.
        {"number overflow", [&] { put("tokenizer.json", R"({"model":{"vocab":{"a":1e400}}})"); },
         "number overflow parsing '1e400' at line 1 column 28"},
        {"garbage after a NUL",
         [&] { put("tokenizer.json", R"({"model":{"vocab":{"a":0}}})" + std::string("\0{", 2)); },
         "unexpected NUL byte at line 1 column 27"},
        {"missing tokenizer", [] {}, "tokenizer.json: *"},
        {"384 wide",
         [&] {
             put("tokenizer.json", good_tok);
             // The payload has the size that the header declares, 3 * 384 * 4 bytes, so the width
             // is the only thing wrong.
             put("model.safetensors",
                 safetensors_file("F32", {3, 384}, std::string(3 * 384 * 4, '\0')));
         },
         "shape inesperado: [3, 384]"},
        {"f16",
         [&] {
             put("tokenizer.json", good_tok);
             // Shape and payload size agree here (256 two-byte values a row); the F16 type alone
             // is refused, under the same text as a wrong shape.
             put("model.safetensors",
                 safetensors_file("F16", {3, 256}, std::string(3 * 512, '\0')));
         },
         "shape inesperado: [3, 256]"},
        {"row missing",
         [&] {
             put("tokenizer.json", good_tok);
             // The tensor is sound in itself but has two rows for three tokens, which would leave
             // an ID without a row.
             put("model.safetensors", safetensors_file("F32", {2, 256}, m2v_rows_bytes(2)));
         },
         "shape inesperado: [2, 256]"},
        {"short payload",
         [&] {
             put("tokenizer.json", good_tok);
             // The header promises three rows, 3072 bytes, and the payload brings two, 2048 bytes.
             put("model.safetensors", safetensors_file("F32", {3, 256}, m2v_rows_bytes(2)));
         },
         "payload de embeddings não corresponde à shape"},
        {"nan",
         [&] {
             put("tokenizer.json", good_tok);
             put("model.safetensors", safetensors_file("F32", {3, 256}, nan_rows));
         },
         "tensor de embeddings contém valor não finito"},
        {"no embeddings tensor",
         [&] {
             put("tokenizer.json", good_tok);
             std::string f = safetensors_file("F32", {3, 256}, good_rows);
             const auto at = f.find("embeddings");
             // The replacement is also ten characters long, so the header length stored at the
             // start of the file stays right and only the name lookup fails.
             f.replace(at, 10, "embeddingz");
             put("model.safetensors", f);
         },
         "tensor embeddings: tensor ausente"},
        {"header past the end",
         [&] {
             put("tokenizer.json", good_tok);
             std::string f = safetensors_file("F32", {3, 256}, good_rows);
             // A safetensors file starts with the header length as eight little-endian bytes.
             // Setting byte 5 to 0x7f adds 127 * 2^40, far more than the file holds.
             f[5] = '\x7f';
             put("model.safetensors", f);
         },
         "safetensors: cabeçalho passa do fim do arquivo"},
        {"offsets outside the data",
         [&] {
             put("tokenizer.json", good_tok);
             const std::string header =
                 R"({"embeddings":{"dtype":"F32","shape":[3,256],"data_offsets":[0,9999999]}})";
             std::string f(8, '\0');
             // The header is shorter than 128 bytes, so its length fits in the lowest byte and the
             // other seven stay zero. The end offset 9999999 lies far beyond the 3072 bytes of
             // rows that follow.
             f[0] = static_cast<char>(header.size());
             put("model.safetensors", f + header + good_rows);
         },
         "safetensors: tensor embeddings fora dos dados"},
        {"directory",
         [&] {
             put("tokenizer.json", good_tok);
             std::filesystem::create_directories(tmp / "model" / "model.safetensors");
         },
         "model.safetensors: arquivo regular esperado"},
        {"oversized tokenizer",
         [&] {
             std::filesystem::create_directories(tmp / "model");
             const int fd = ::open((tmp / "model" / "tokenizer.json").c_str(),
                                   O_CREAT | O_WRONLY | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             // 33554433 is 32 MiB plus one byte. ftruncate sets the size without writing the
             // contents, which keeps the case cheap.
             ASSERT_EQ(::ftruncate(fd, 33554433), 0);
             ::close(fd);
         },
         "tokenizer.json: arquivo excede o limite local"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so a file left by the case before cannot change
        // which check fails first.
        std::filesystem::remove_all(tmp / "model");
        std::filesystem::create_directories(tmp / "model");
        c.make();
        const std::string got = load_error();
        if (!c.want.empty() && c.want.back() == '*') {
            // rfind with start position 0 can only match at the beginning, which makes this a
            // prefix test. The star itself is cut off first.
            EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u)
                << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.want) << c.name;
        }
    }
}

TEST_F(M2vLoadTest, TheSlotLoadsOnceAndLogsEitherWay) {
    auto cap = tarnvik::testing::capture_log();
    const auto saved = envstore::get("TARNVIK_M2V_DIR");
    envstore::set("TARNVIK_M2V_DIR", (tmp / "nothing-here").string());
    // An earlier test in the same process may already have settled the slot, and then the new
    // variable would not be read.
    reset_m2v_slot_for_tests();
    EXPECT_FALSE(m2v_model());
    EXPECT_TRUE(cap->contains("model2vec indisponível (tokenizer.json: "));
    EXPECT_TRUE(cap->contains(") — fusão segue sem ele"));
    // A tokenizer that the JSON reader refuses is logged with the reason, like any other.
    reset_m2v_slot_for_tests();
    tarnvik::testing::write_m2v_folder(tmp / "overflow");
    tarnvik::testing::write_file(tmp / "overflow" / "tokenizer.json",
                                 R"({"model":{"vocab":{"a":1e400}}})");
    // Setting the variable after the reset is early enough, because the folder is looked up on the
    // next m2v_model() call and not by the reset.
    envstore::set("TARNVIK_M2V_DIR", (tmp / "overflow").string());
    EXPECT_FALSE(m2v_model());
    EXPECT_TRUE(
        cap->contains("model2vec indisponível (number overflow parsing '1e400' at line 1 "
                      "column 28) — fusão segue sem ele"));
    reset_m2v_slot_for_tests();
    envstore::set("TARNVIK_M2V_DIR", (tmp / "nothing-here").string());
    EXPECT_FALSE(m2v_model());
    // Settled: a model appearing later is not seen in this process.
    tarnvik::testing::write_m2v_folder(tmp / "nothing-here");
    EXPECT_FALSE(m2v_model());

    // The folder written above is valid, so a reset alone is enough for the same path to load now.
    // This shows that the earlier null was a remembered failure.
    reset_m2v_slot_for_tests();
    auto m = m2v_model();
    ASSERT_TRUE(m);
    EXPECT_TRUE(cap->contains("model2vec carregado (" +
                              std::to_string(tarnvik::testing::default_m2v_tokens().size()) +
                              " tokens, 256d)"));
    // Later calls hand out the same model object and do not load it again.
    EXPECT_EQ(m2v_model().get(), m.get());
    // Forgets the model loaded from the temporary folder before the variable goes back, so that
    // later tests do not inherit it.
    reset_m2v_slot_for_tests();
    if (saved)
        envstore::set("TARNVIK_M2V_DIR", *saved);
    else
        envstore::unset("TARNVIK_M2V_DIR");
    log::uninstall();
}

}  // namespace
}  // namespace tarnvik::ai::m2v
