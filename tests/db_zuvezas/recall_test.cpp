#include "db/zuvezas/recall.hpp"
#include "db/raw_connection.hpp"
#include "db/zuvezas/episodic.hpp"
#include "db/zuvezas/vectors.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;
using RecallTest = ZuvezaTest;

std::vector<std::string> ids(const std::vector<RecalledMemory>& v) {
    std::vector<std::string> out;
    for (const auto& m : v) out.push_back(m.memory_id);
    return out;
}

TEST_F(RecallTest, FusedScoresOfOneAndBothLists) {
    const std::string s = session();
    memory("both", s, "O projeto Kestrel usa SQLite.", TrustTier::Operator, 0.9);
    auto c = gather_recall_candidates(db(), "kestrel", hash_embed("kestrel", 256), std::nullopt, 20,
                                      false);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 1u);
    EXPECT_DOUBLE_EQ((*c)[0].fused_score, 2.0 / 61.0);
    EXPECT_EQ((*c)[0].lexical_rank, 1u);
    EXPECT_EQ((*c)[0].vector_rank, 1u);
    // A vector of another family is never compared without its query vector: text only.
    ASSERT_TRUE(db().execute("UPDATE zuveza_embeddings SET family = 'bge'"));
    c = gather_recall_candidates(db(), "kestrel", hash_embed("kestrel", 256), std::nullopt, 20,
                                 false);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 1u);
    EXPECT_DOUBLE_EQ((*c)[0].fused_score, 1.0 / 61.0);
    EXPECT_FALSE((*c)[0].vector_rank);
    EXPECT_EQ((*c)[0].cosine, 0.0);
    EXPECT_TRUE(gather_recall_candidates(db(), " ,.! ", {}, std::nullopt, 20, false)->empty());
    EXPECT_EQ(fts_match_text("Olá, \"mundo\" x-y"), "\"olá\" \"mundo\" \"x\" \"y\"");
}

TEST_F(RecallTest, TrustTiersConfidenceAndFreshness) {
    const std::string s = session();
    const std::string text = " guarda a chave do cofre azul no armário.";
    memory("quarantined", s, "Quarentena" + text, TrustTier::Quarantined, 1.0);
    memory("ref59", s, "Referência baixa" + text, TrustTier::Reference, 0.59);
    memory("ref60", s, "Referência certa" + text, TrustTier::Reference, 0.60);
    memory("expired", s, "Vencida ontem" + text, TrustTier::Operator, 0.95, MemoryKind::Fact, 1000);
    auto r = recall_memories(db(), "onde fica a chave do cofre azul", std::nullopt, 5, 1600);
    ASSERT_TRUE(r);
    EXPECT_EQ(ids(*r), (std::vector<std::string>{"ref60"}));
    EXPECT_EQ((*r)[0].trust_tier, TrustTier::Reference);
    EXPECT_EQ((*r)[0].confidence, 0.60);
    memory("operator", s, "Operador disse" + text, TrustTier::Operator, 0.95);
    EXPECT_TRUE(recall_memories(db(), "chave do cofre", std::nullopt, 0, 1600)->empty());
    EXPECT_TRUE(recall_memories(db(), "chave do cofre", std::nullopt, 5, 59)->empty());
    // The memory screen's search ignores the limits.
    auto all = gather_recall_candidates(db(), "cofre azul", hash_embed("cofre azul", 256),
                                        std::nullopt, 20, false);
    EXPECT_EQ(all->size(), 5u);
}

TEST_F(RecallTest, AQueryThatSharesNothingWithTheStoreFindsNothing) {
    const std::string s = session();
    memory("cofre", s, "O cofre azul fica no armário do escritório.", TrustTier::Operator, 0.95);
    memory("banco", s, "Decidimos usar SQLite como banco local.", TrustTier::OperatorApproved, 1.0,
           MemoryKind::Decision);
    memory("porta", s, "O servidor de testes escuta na porta 8080.", TrustTier::Reference, 0.9);
    for (auto scan : {VectorScan::Cached, VectorScan::Direct}) {
        auto none = recall_memories(db(), "girafa voadora", std::nullopt, 5, 1600, scan);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << ids(*none).size();
        // The memory screen's search: no trust limits, still nothing unrelated.
        auto listed =
            gather_recall_candidates(db(), "girafa voadora", hash_embed("girafa voadora", 256),
                                     std::nullopt, 20, false, scan);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty());
        // One shared word is a vector match, without the full-text match of every term.
        auto partial = recall_memories(db(), "girafa cofre", std::nullopt, 5, 1600, scan);
        ASSERT_TRUE(partial);
        EXPECT_EQ(ids(*partial), (std::vector<std::string>{"cofre"}));
        auto c = gather_recall_candidates(db(), "girafa cofre", hash_embed("girafa cofre", 256),
                                          std::nullopt, 20, false, scan);
        ASSERT_TRUE(c);
        ASSERT_EQ(c->size(), 1u);
        EXPECT_FALSE((*c)[0].lexical_rank);
        EXPECT_GT((*c)[0].cosine, kMinVectorSimilarity);
    }
}

TEST_F(RecallTest, TheCachedScanGivesTheDirectResultsAndSeesNewWrites) {
    const std::string s = session();
    const char* words[] = {"rio",   "mar",   "sol",   "lua",    "vento", "pedra", "fogo", "neve",
                           "nuvem", "campo", "ponte", "trilho", "barco", "farol", "porto"};
    const TrustTier tiers[] = {TrustTier::Operator, TrustTier::Derived, TrustTier::Reference,
                               TrustTier::OperatorApproved, TrustTier::Quarantined};
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int w = 0; w < 8; ++w)
            text += std::string(words[(i * 7 + w * w * 3 + i / 5) % 15]) + " ";
        text += "fim número " + std::to_string(i) + ".";
        memory("m" + std::to_string(i), s, text, tiers[i % 5], 0.6 + 0.01 * (i % 40));
    }
    const std::vector<std::string> queries = {"rio mar sol", "vento pedra fogo neve",
                                              "barco farol porto trilho ponte", "lua", "número 7"};
    for (const auto& q : queries) {
        auto a = recall_memories(db(), q, std::nullopt, 5, 1600, VectorScan::Cached);
        auto b = recall_memories(db(), q, std::nullopt, 5, 1600, VectorScan::Direct);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(a->empty()) << q;
        EXPECT_EQ(*a, *b) << q;
        for (bool limited : {false, true}) {
            auto h = hash_embed(q, 256);
            auto ca =
                gather_recall_candidates(db(), q, h, std::nullopt, 40, limited, VectorScan::Cached);
            auto cb =
                gather_recall_candidates(db(), q, h, std::nullopt, 40, limited, VectorScan::Direct);
            ASSERT_EQ(ca->size(), cb->size());
            for (size_t i = 0; i < ca->size(); ++i) {
                EXPECT_EQ((*ca)[i].node_id, (*cb)[i].node_id);
                EXPECT_EQ((*ca)[i].cosine, (*cb)[i].cosine);
            }
        }
    }
    // A memory written through another connection of the pool is seen at once.
    {
        auto other = pool_checkout(*pool);
        ASSERT_TRUE(other);
        ASSERT_TRUE(insert_memory_chunk(raw_connection(*other), "late", s, 999,
                                        "A zebra listrada corre pelo campo."));
        ASSERT_TRUE(upsert_memory_metadata(raw_connection(*other), "late", MemoryKind::Fact, "user",
                                           0.9, TrustTier::Operator, std::nullopt, std::nullopt,
                                           std::nullopt, 0));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE id = 'late'"), 1);
    auto cands = gather_recall_candidates(db(), "zebra listrada", hash_embed("zebra listrada", 256),
                                          std::nullopt, 8, true);
    ASSERT_TRUE(cands);
    ASSERT_FALSE(cands->empty());
    EXPECT_EQ((*cands)[0].node_id, "late");
    EXPECT_EQ((*cands)[0].lexical_rank, 1u);
    EXPECT_EQ((*cands)[0].vector_rank, 1u);
    auto late = recall_memories(db(), "zebra listrada", std::nullopt, 1, 1600);
    ASSERT_TRUE(late);
    EXPECT_EQ(ids(*late), (std::vector<std::string>{"late"}));
}

TEST_F(RecallTest, ExcerptsKeepTheMatchingSentencesWithinTheCap) {
    const std::string content =
        "Primeira frase sem relação alguma. O servidor Kestrel roda na porta 8080. Outra frase "
        "qualquer aqui. Kestrel também registra tudo em JSON.";
    EXPECT_EQ(build_recall_excerpt(content, {"kestrel"}, 220),
              "O servidor Kestrel roda na porta 8080. Kestrel também registra tudo em JSON.");
    EXPECT_EQ(build_recall_excerpt("curta", {"x"}, 3), "cur");
    const std::string none = build_recall_excerpt(content, {"zzz"}, 60);
    EXPECT_EQ(none, "Primeira frase sem relação alguma.");
}

TEST_F(RecallTest, PreviousConversation) {
    EXPECT_TRUE(mentions_previous_chat("Onde paramos?"));
    EXPECT_TRUE(mentions_previous_chat("WHERE DID WE LEAVE OFF"));
    EXPECT_TRUE(mentions_previous_chat("e o 上次聊天?"));
    EXPECT_FALSE(mentions_previous_chat("paramos"));
    EXPECT_EQ(truncate_chars("  a \n\n b  ", 20), "a b");
    EXPECT_EQ(truncate_chars(std::string(200, 'x'), 160), std::string(157, 'x') + "...");

    const std::string first = session("Plano do banco");
    const std::string q = message(first, "user", "Qual banco\n\nusamos?");
    const std::string a = message(first, "advisor", "Usamos SQLite.");
    message(first, "user", "pergunta sem resposta");
    const std::string current = session("Atual");
    message(current, "user", "onde paramos?");
    message(current, "advisor", "Ainda nada.");

    EXPECT_FALSE(*recall_previous_conversation(*conn, current, 79));
    auto r = recall_previous_conversation(*conn, current, 2400);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->excerpt,
              "Previous completed conversation recorded locally. Title: \"Plano do banco\".\n"
              "OPERATOR: Qual banco usamos?\nNIMBREL: Usamos SQLite.");
    EXPECT_EQ((*r)->lineage, (std::vector<std::string>{q, a}));
    EXPECT_EQ((*r)->memory_id, "history-episode-" + first);
    EXPECT_EQ((*r)->trust_tier, TrustTier::Derived);
    // Without a current session the latest answer wins.
    auto latest = recall_previous_conversation(*conn, std::nullopt, 2400);
    EXPECT_EQ((*latest)->session_id, current);
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
