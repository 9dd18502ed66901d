/*
 * Pins down text and vector functions of the memory store without a database: hashing a text to a
 * vector, packing a vector into bytes, splitting sentences, building word sets, and mapping kinds
 * and tiers to names. Vectors and names are stored, so if an expected value here changes, rows
 * already written may no longer match what the code computes.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "db/zuvezas/kinds.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/words.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using Strings = std::vector<std::string>;

size_t nonzero(const std::vector<double>& v) {
    size_t n = 0;
    for (double x : v) n += x != 0.0;
    return n;
}

TEST(HashEmbedTest, KnownValuesAndInvariances) {
    const auto abc = hash_embed("abc", 256);
    ASSERT_EQ(abc.size(), 256u);
    // One word fills one slot, here 80 with a negative sign, and scaling to length 1 leaves
    // exactly -1.
    EXPECT_EQ(abc[80], -1.0);
    EXPECT_EQ(nonzero(abc), 1u);
    EXPECT_EQ(nonzero(hash_embed("abc abc", 256)), 1u);
    EXPECT_EQ(nonzero(hash_embed("", 256)), 0u);
    EXPECT_EQ(nonzero(hash_embed(" ,.; !", 256)), 0u);
    EXPECT_EQ(hash_embed("Olá, Mundo! Tudo-bem?", 256), hash_embed("olá  mundo  tudo bem ", 256));
    EXPECT_NE(hash_embed("gato azul", 256), hash_embed("azul gato", 256));
    // The whole text is lower-cased at once: a final capital sigma becomes the final form.
    EXPECT_EQ(hash_embed("ΣΟΦΟΣ ΛΟΓΟΣ ΚΟΣΜΟΣ", 256), hash_embed("σοφος λογος κοσμος", 256));
    EXPECT_NE(hash_embed("ΣΟΦΟΣ ΛΟΓΟΣ ΚΟΣΜΟΣ", 256), hash_embed("σοφοσ λογοσ κοσμοσ", 256));
    double sq = 0;
    for (double x : hash_embed("um texto com várias palavras", 256)) sq += x * x;
    EXPECT_NEAR(sq, 1.0, 1e-12);
}

TEST(HashEmbedTest, BlobFormat) {
    const std::vector<double> v = {1.0, -2.0};
    const std::string blob = vector_to_blob(v);
    // 1.0 is 3FF0000000000000 and -2.0 is C000000000000000, stored lowest byte first. The explicit
    // 16 is needed because the literal contains zero bytes.
    EXPECT_EQ(blob,
              std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00\x00\x00\xC0", 16));
    EXPECT_EQ(split_embedding_blob(blob), v);
    // 2050 bytes hold 256 whole doubles, and the 2 bytes left over are dropped. Seven bytes hold
    // none.
    EXPECT_EQ(split_embedding_blob(std::string(2050, '\0')).size(), 256u);
    EXPECT_TRUE(split_embedding_blob(std::string(7, '\1')).empty());
    EXPECT_EQ(vector_to_blob(hash_embed("", 256)), std::string(2048, '\0'));
}

TEST(WordsTest, SentencesAndOverlapSets) {
    // "Oi." and the 11 characters of "Linha curta" are too short to keep. A line break ends a
    // sentence just as a full stop does.
    EXPECT_EQ(split_sentences("Oi. Prefiro chá gelado!\nLinha curta\nUma frase sem ponto final"),
              (Strings{"Prefiro chá gelado!", "Uma frase sem ponto final"}));
    EXPECT_EQ(split_sentences("Isto acaba aqui... e segue depois."),
              (Strings{"Isto acaba aqui.", "e segue depois."}));
    EXPECT_TRUE(overlap_word_set("como para mais é um de").empty());
    EXPECT_EQ(overlap_word_set("Na verdade prefiro respostas longas."),
              (std::set<std::string>{"verdade", "respostas", "longas"}));
    // Hyphen and apostrophe split words and case is folded, so d'água and ÁGUA give one entry.
    EXPECT_EQ(overlap_word_set("bem-vindo d'água ÁGUA café"),
              (std::set<std::string>{"vindo", "água", "café"}));
}

TEST(KindsTest, NamesRoundTripAndUnknownTexts) {
    for (auto k : {MemoryKind::Episode, MemoryKind::Fact, MemoryKind::Preference,
                   MemoryKind::Decision, MemoryKind::Task}) {
        EXPECT_EQ(parse_memory_kind(memory_kind_name(k)), k);
    }
    for (auto t : {TrustTier::Quarantined, TrustTier::Reference, TrustTier::Derived,
                   TrustTier::Operator, TrustTier::OperatorApproved, TrustTier::SystemPolicy}) {
        EXPECT_EQ(parse_trust_tier(trust_tier_name(t)), t);
    }
    EXPECT_EQ(parse_memory_kind("Fact"), MemoryKind::Episode);
    // This is the label, not the name, so it is not recognised and falls back to Quarantined.
    EXPECT_EQ(parse_trust_tier("operator-approved"), TrustTier::Quarantined);
    EXPECT_EQ(trust_tier_label(TrustTier::OperatorApproved), "operator-approved");
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
