/*
 * Checks the memory store's write calls against a test database and reads the tables back with
 * plain SQL, so the expectations are about stored rows. Memories go in through insert_memory_chunk
 * or the fixture's memory() helper and are then rewritten, forgotten, superseded or joined by
 * edges. A retired row stays in its table with valid_to != 0, which is why several counts filter
 * on that column. Within a test the steps build on each other, and later counts include rows left
 * by earlier ones.
 */
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;
using StoreTest = ZuvezaTest;

// A second write under one id must replace the text and its vector and leave chunk index, kind,
// confidence and freshness as they were.
TEST_F(StoreTest, WritingAnIdAgainRefreshesContentAndVectorOnly) {
    const std::string s = session();
    ASSERT_TRUE(insert_memory_chunk(db(), "m1", s, 4, "primeiro texto"));
    EXPECT_EQ(text_of("SELECT metadata FROM zuveza_nodes WHERE id = 'm1'"),
              "{\"chunk_index\":4,\"session_id\":\"" + s + "\"}");
    EXPECT_EQ(text_of("SELECT memory_kind || '|' || confidence || '|' || source_role || '|' || "
                      "trust_tier FROM zuveza_memory_metadata WHERE memory_id = 'm1'"),
              "episode|0.5|legacy|quarantined");
    // 256 doubles of 8 bytes each make 2048.
    EXPECT_EQ(count("SELECT length(vector) FROM zuveza_embeddings WHERE node_id = 'm1' AND family "
                    "= 'hash'"),
              2048);
    // Both numbers lie outside their ranges: 1.7 is stored as 1.0 and -5 as 0, as the read after
    // the second write shows.
    ASSERT_TRUE(upsert_memory_metadata(db(), "m1", MemoryKind::Task, "user", 1.7,
                                       TrustTier::Operator, std::nullopt, std::nullopt,
                                       std::nullopt, -5));
    ASSERT_TRUE(insert_memory_chunk(db(), "m1", s, 9, "segundo texto"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes"), 1);
    // The second call passed 9, yet the index from the first write, 4, stays.
    EXPECT_EQ(text_of("SELECT content || '|' || chunk_index FROM zuveza_memories"),
              "segundo texto|4");
    EXPECT_EQ(text_of("SELECT memory_kind || '|' || confidence || '|' || fresh_until FROM "
                      "zuveza_memory_metadata"),
              "task|1.0|0");
    auto st = db().prepare("SELECT vector FROM zuveza_embeddings WHERE node_id = 'm1'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(split_embedding_blob(st->column_blob(0)), hash_embed("segundo texto", 256));
}

TEST_F(StoreTest, ForgetAndSupersede) {
    const std::string s = session();
    const std::string a = message(s, "user", "pergunta"), b = message(s, "advisor", "resposta"),
                      c = message(s, "user", "outra");
    memory("old", s, "Prefiro respostas curtas.", TrustTier::Operator, 0.95,
           MemoryKind::Preference);
    // The repeated a takes no ordinal of its own: a gets 0, b gets 1, and c, added by a later
    // call, goes on at 2.
    ASSERT_TRUE(add_memory_sources(db(), "old", {a, b, a}));
    ASSERT_TRUE(add_memory_sources(db(), "old", {c}));
    EXPECT_EQ(count("SELECT MAX(ordinal) FROM zuveza_memory_sources WHERE memory_id = 'old'"), 2);

    ASSERT_TRUE(insert_memory_chunk(db(), "gone", s, 50, "será esquecida"));
    // Forgetting "gone" has to take this edge with it, even though the other end, "old", stays
    // live.
    ASSERT_TRUE(
        db().execute("INSERT INTO zuveza_edges (source_id, target_id, weight) VALUES "
                     "('gone', 'old', 0.9)"));
    // True means a live row was retired. A second call and an unknown id are not errors, they just
    // give false.
    EXPECT_EQ(*forget_memory(db(), "gone"), true);
    EXPECT_EQ(*forget_memory(db(), "gone"), false);
    EXPECT_EQ(*forget_memory(db(), "never"), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_edges"), 0);
    // A retired id written again stays retired.
    ASSERT_TRUE(insert_memory_chunk(db(), "gone", s, 50, "texto novo"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE id = 'gone' AND valid_to != 0"), 1);

    // Neither an unknown nor a retired id can be replaced, and the count of 2 below shows that no
    // successor row was left behind.
    EXPECT_EQ(*supersede_memory(db(), "missing", "x", 0.5, MemoryKind::Fact), false);
    EXPECT_EQ(*supersede_memory(db(), "gone", "x", 0.5, MemoryKind::Fact), false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), 2);

    // The new text is stored trimmed, in the session of the old one, and the Operator tier becomes
    // operator_approved.
    ASSERT_TRUE(
        *supersede_memory(db(), "old", "  Prefiro respostas longas.  ", -0.2, MemoryKind::Fact));
    const std::string succ = text_of("SELECT successor_id FROM zuveza_memory_supersessions");
    EXPECT_EQ(succ.rfind("memory-", 0), 0u);
    EXPECT_EQ(text_of("SELECT content || '|' || session_id || '|' || chunk_index FROM "
                      "zuveza_memories WHERE id = '" +
                      succ + "'"),
              "Prefiro respostas longas.|" + s + "|0");
    EXPECT_EQ(text_of("SELECT memory_kind || '|' || confidence || '|' || trust_tier || '|' || "
                      "extraction_version FROM zuveza_memory_metadata WHERE memory_id = '" +
                      succ + "'"),
              "fact|0.8|operator_approved|2");  // raised to the tier's recall minimum
    EXPECT_EQ(text_of("SELECT kind FROM zuveza_nodes WHERE id = '" + succ + "'"), "fact");
    auto prov = memory_metadata_and_sources(db(), succ);
    ASSERT_TRUE(prov && *prov);
    EXPECT_EQ((*prov)->sources, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE id = 'old' AND valid_to != 0"), 1);
    EXPECT_EQ((*count_memories(db())), (std::array<int64_t, 3>{1, 0, 2}));
    // The call itself succeeds for an unknown id; it is the optional inside that is empty.
    EXPECT_FALSE(*memory_metadata_and_sources(db(), "nothing"));
}

TEST_F(StoreTest, AStoreWriteInsideACallersTransactionIsASavepoint) {
    const std::string s = session();
    memory("keep", s, "uma memória que fica", TrustTier::Operator, 0.9);
    ASSERT_TRUE(db().exec_batch("BEGIN"));
    ASSERT_TRUE(*forget_memory(db(), "keep"));
    EXPECT_TRUE(db().in_transaction());  // the caller's transaction is still open
    ASSERT_TRUE(db().exec_batch("ROLLBACK"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0"), 1);
    {
        // inner is the later local and so is destroyed first, then outer, which does not commit
        // either; the text is read after both are gone.
        auto outer = WriteScope::begin(db());
        ASSERT_TRUE(outer);
        auto inner = WriteScope::begin(db());
        ASSERT_TRUE(inner && inner->nested());
        ASSERT_TRUE(db().execute("UPDATE zuveza_memories SET content = 'x'"));
        // The inner scope dropped without commit undoes only its own part.
    }
    EXPECT_EQ(text_of("SELECT content FROM zuveza_memories"), "uma memória que fica");
}

TEST_F(StoreTest, EdgesJoinLiveChunksOfOneFamilyAtTheThreshold) {
    const std::string s = session();
    EXPECT_EQ(*rebuild_memory_edges(db(), 0.8), 0);
    memory("a", s, "o mesmo texto de sempre", TrustTier::Operator, 0.9);
    memory("b", s, "o mesmo texto de sempre", TrustTier::Operator, 0.9);
    memory("c", s, "algo completamente diferente", TrustTier::Operator, 0.9);
    memory("d", s, "o mesmo texto de sempre", TrustTier::Operator, 0.9);
    // Only the family changes. The vector of d still equals those of a and b, so the family alone
    // keeps it out of the edges.
    ASSERT_TRUE(db().execute("UPDATE zuveza_embeddings SET family = 'm2v' WHERE node_id = 'd'"));
    EXPECT_EQ(*rebuild_memory_edges(db(), 0.8), 1);
    EXPECT_EQ(text_of("SELECT source_id || '>' || target_id FROM zuveza_edges"), "a>b");
    // Equal vectors have cosine 1; the tolerance covers rounding in the sums.
    EXPECT_NEAR(std::stod(text_of("SELECT weight FROM zuveza_edges")), 1.0, 1e-12);
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
