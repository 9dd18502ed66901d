/*
 * Runs the change from hash vectors to m2v vectors over a test database, first without a model and
 * then with one. Rows written before install_model() carry hash vectors; after it a reindex
 * converts live ones, and both recall queries and new memories use the model. The order matters:
 * the memories to be converted must be written before the model is installed.
 */
#include "db/zuvezas/upgrade.hpp"
#include "ai/m2v/slot.hpp"
#include "db/zuvezas/recall.hpp"
#include "db/zuvezas/vectors.hpp"
#include "support/m2v/m2v_fixture.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;

class UpgradeTest : public ZuvezaTest {
  protected:
    // The slot is reset after the variable is set, so that the check below loads from the new
    // folder and not from an earlier result.
    void install_model() {
        tarnvik::testing::write_m2v_folder(tmp / "model");
        envstore::set("TARNVIK_M2V_DIR", (tmp / "model").string());
        ai::m2v::reset_m2v_slot_for_tests();
        ASSERT_TRUE(ai::m2v::m2v_model());
    }
};

TEST_F(UpgradeTest, WithoutAModelNothingIsTouched) {
    const std::string s = session();
    memory("a", s, "prefiro respostas curtas", TrustTier::Operator, 0.9);
    const auto r = upgrade_hash_embeddings(db());
    EXPECT_EQ(r.upgraded, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_embeddings WHERE family = 'hash'"), 1);
}

TEST_F(UpgradeTest, LiveHashRowsBecomeM2vAndTheVectorHalfStillWorks) {
    const std::string s = session();
    // Written before the model: hash vectors.
    memory("a", s, "prefiro respostas curtas", TrustTier::Operator, 0.9);
    memory("b", s, "o projeto kestrel", TrustTier::Operator, 0.9);
    memory("unknown", s, "zzz qqq www", TrustTier::Operator, 0.9);
    memory("retired", s, "casa azul", TrustTier::Operator, 0.9);
    ASSERT_TRUE(db().execute("UPDATE zuveza_memories SET valid_to = 5 WHERE id = 'retired'"));
    for (int i = 0; i < 8; ++i) {
        memory("filler" + std::to_string(i), s, "sobre dados " + std::string(i + 1, 'x'),
               TrustTier::Operator, 0.9);
    }
    memory("cat", s, "gato gato gato gato gato gato", TrustTier::Operator, 0.9);
    install_model();
    auto cap = tarnvik::testing::capture_log();
    // 13 memories were written; unknown and retired keep their hash vectors, which leaves a, b,
    // the 8 fillers and cat: 11.
    EXPECT_EQ(m2v_reindex_blocking(*pool), 11);
    log::uninstall();
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'unknown'"), "hash");
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'retired'"), "hash");
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'a'"), "m2v");
    // unknown is still a live hash row here, but a row that stays as it is does not count as
    // upgraded.
    EXPECT_EQ(upgrade_hash_embeddings(db()).upgraded, 0);  // the next start: none left

    // "felino" shares no word with "gato", only the model's direction: a vector-only match,
    // found among the others once the query's model vector meets the m2v rows.
    auto r = recall_memories(db(), "felino", std::nullopt, 1, 1600);
    ASSERT_TRUE(r);
    // An empty list must stop the test here, before its first element is read.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].memory_id, "cat");
    // New memories get m2v vectors.
    memory("new", s, "prefiro gato", TrustTier::Operator, 0.9);
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = 'new'"), "m2v");
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
