#include "db/zuvezas/extraction.hpp"
#include "db/zuvezas/store.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;

class ExtractionTest : public ZuvezaTest {
  protected:
    // One finished turn: the operator's message and an answer; returns the memory ids.
    std::vector<std::string> turn(const std::string& s, const std::string& said,
                                  const std::string& answer = "Entendido.") {
        last_user = message(s, "user", said);
        last_answer = message(s, "advisor", answer);
        auto r = extract_selective_memories(*conn, s, last_user, last_answer);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::vector<std::string>{};
    }
    bool live(const std::string& id) {
        return count("SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0 AND id = '" + id +
                     "'") == 1;
    }
    std::string last_user, last_answer;
};

TEST_F(ExtractionTest, ClassificationRules) {
    using C = MemoryCandidate;
    EXPECT_TRUE(classify_memory_sentences("Ok.").empty());
    EXPECT_EQ(classify_memory_sentences("Prefiro respostas curtas."),
              (std::vector<C>{{"Prefiro respostas curtas.", 0.95, MemoryKind::Preference}}));
    EXPECT_EQ(classify_memory_sentences("Você tem que rever isso?")[0].kind, MemoryKind::Task);
    EXPECT_TRUE(classify_memory_sentences("Meu nome é Ana?").empty());
    EXPECT_EQ(classify_memory_sentences("Meu nome é Ana.")[0].confidence, 0.8);
    EXPECT_EQ(classify_memory_sentences("Prefiro que você tem que ler.")[0].kind,
              MemoryKind::Preference);
    EXPECT_EQ(classify_memory_sentences("Prefiro chá gelado. PREFIRO CHÁ GELADO.").size(), 1u);
    EXPECT_EQ(classify_memory_sentences("Prefiro " + std::string(900, 'a'))[0].text.size(), 700u);
    EXPECT_TRUE(is_correction("não uso mais isso"));
    EXPECT_FALSE(is_correction("não uso isso"));
}

TEST_F(ExtractionTest, SecretValuesAreNeverStoredButSentencesAboutThemAre) {
    struct Case {
        const char* sentence;
        bool secret;
    };
    const Case cases[] = {
        // Values: key-shaped words, a value after ":" or "=", a value-shaped word after
        // "é" / "is".
        {"Minha chave da API é sk-abc123def456ghi789jkl.", true},
        {"Minha senha é hunter2.", true},
        {"Minha senha do banco é hunter2.", true},
        {"my password: swordfish", true},
        {"Minha senha: cavalo", true},
        {"Decidimos usar token=abc123 no teste.", true},
        {"O token de teste é ghp_abcdefghijklmnop1234.", true},
        {"Precisamos rodar com Authorization: Bearer abc.def.ghi", true},
        {"The secret is s3cr3t!", true},
        {"Minha chave AWS é AKIAIOSFODNN7EXAMPLE.", true},
        // Ordinary sentences that only name a credential.
        {"Decidimos usar token JWT para autenticação.", false},
        {"Prefiro que a senha seja longa.", false},
        {"Prefiro não compartilhar o token.", false},
        {"Gosto de tokens curtos.", false},
        {"Precisamos trocar a senha do banco toda semana.", false},
        {"We decided the api key lives in the keyring.", false},
        {"A senha é longa demais.", false},
        {"O projeto usa secret scanning no CI.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentence_holds_secret(c.sentence), c.secret) << c.sentence;

    const std::string s = session();
    const auto written =
        turn(s,
             "Minha chave da API é sk-abc123def456ghi789jkl. Minha senha do banco é "
             "hunter2. Decidimos usar token JWT para autenticação. Prefiro que a senha seja "
             "longa.");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(text_of("SELECT group_concat(content, '|') FROM (SELECT content FROM "
                      "zuveza_memories ORDER BY chunk_index)"),
              "Decidimos usar token JWT para autenticação.|Prefiro que a senha seja longa.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE content LIKE '%sk-%' OR content "
                    "LIKE '%hunter2%'"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes WHERE content LIKE '%sk-%'"), 0);
}

TEST_F(ExtractionTest, ATurnStoresOperatorMemoriesWithLineage) {
    const std::string s = session();
    auto ids = turn(s, "Prefiro respostas curtas sobre o projeto Kestrel.");
    ASSERT_EQ(ids, (std::vector<std::string>{s + "-memory-" + last_user + "-0"}));
    auto prov = memory_metadata_and_sources(db(), ids[0]);
    ASSERT_TRUE(prov && *prov);
    EXPECT_EQ((*prov)->memory_kind, MemoryKind::Preference);
    EXPECT_EQ((*prov)->confidence, 0.95);
    EXPECT_EQ((*prov)->source_role, "user");
    EXPECT_EQ((*prov)->trust_tier, TrustTier::Operator);
    EXPECT_EQ((*prov)->sources, (std::vector<std::string>{last_user, last_answer}));
    EXPECT_EQ(count("SELECT length(vector) FROM zuveza_embeddings WHERE family = 'hash'"), 2048);

    // The same sentence later matches the memory: new lineage, no second row.
    const std::string first = ids[0];
    EXPECT_EQ(turn(s, "Prefiro respostas curtas sobre o projeto Kestrel."),
              (std::vector<std::string>{first}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memory_sources"), 4);

    ids = turn(s, "Oi. Prefiro chá. Decidimos usar SQLite.");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], s + "-memory-" + last_user + "-0");
    EXPECT_EQ(ids[1], s + "-memory-" + last_user + "-1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memory_metadata WHERE trust_tier = 'quarantined'"),
              0);

    EXPECT_TRUE(turn(s, "Prefiro respostas curtas e objetivas.",
                     "Texto [Geração interrompida pelo operador]")
                    .empty());
    auto missing = extract_selective_memories(*conn, s, "msg-none", last_answer);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Query returned no rows");
    auto wrong_role = extract_selective_memories(*conn, s, last_answer, last_answer);
    EXPECT_FALSE(wrong_role);
}

TEST_F(ExtractionTest, CorrectionsSupersedeOnlyWhatTheOperatorMayOverrule) {
    const std::string s = session(), other = session("Outra");
    memory("short", s, "Prefiro respostas curtas.", TrustTier::Operator, 0.95,
           MemoryKind::Preference);
    memory("direct", s, "Prefiro respostas curtas e diretas", TrustTier::Operator, 0.95,
           MemoryKind::Preference);
    memory("sqlite-op", other, "Decidimos usar SQLite no banco", TrustTier::Operator, 0.92,
           MemoryKind::Decision);
    memory("sqlite-approved", other, "Decidimos usar SQLite para sempre",
           TrustTier::OperatorApproved, 1.0, MemoryKind::Decision);
    const auto ids = turn(s, "Na verdade prefiro respostas longas.");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_FALSE(live("short"));
    EXPECT_TRUE(live("direct"));
    EXPECT_EQ(
        text_of("SELECT successor_id || '>' || predecessor_id FROM zuveza_memory_supersessions"),
        ids[0] + ">short");
    EXPECT_NE(count("SELECT valid_to FROM zuveza_nodes WHERE id = 'short'"), 0);

    turn(s, "Na verdade decidimos usar Postgres.");
    EXPECT_FALSE(live("sqlite-op"));
    EXPECT_TRUE(live("sqlite-approved"));
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
