// The decision memory of an approved council run: trimmed text and its hash, lineage in
// creation order, one memory per session across approvals, and all-or-nothing writes.
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "db/zuvezas/council_decision.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas::testing {
namespace {

class CouncilDecisionTest : public ZuvezaTest {
  protected:
    // Returns the source message ids in stored ordinal order, so a test can check their sequence
    // and not just their presence. An empty result means the memory has no lineage.
    std::vector<std::string> lineage(const std::string& memory_id) {
        auto st = db().prepare(
            "SELECT message_id FROM zuveza_memory_sources WHERE memory_id = ?1 ORDER BY ordinal");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind_all(memory_id));
        std::vector<std::string> out;
        while (*st->step()) out.push_back(st->column_text(0));
        return out;
    }
};

TEST_F(CouncilDecisionTest, StoresTheTrimmedPlanAsAnApprovedDecisionWithItsConversation) {
    const std::string sid = session("Conselho");
    const std::string first = message(sid, "user", "Migrar o banco?");
    const std::string second = message(sid, "assistant", "## Relatório");
    const std::string third = message(sid, "user", "ok");
    // Creation time orders the lineage, not insertion: the last message is dated first.
    ASSERT_TRUE(
        db().execute("UPDATE messages SET created_at = created_at - 100 WHERE id = ?1", third));

    auto id = promote_council_decision(db(), sid, "  decidimos migrar \n ");
    ASSERT_TRUE(id) << id.error().display();
    // The id is built from the session id alone, which is what lets a later approval in the same
    // session find and update the same memory.
    EXPECT_EQ(*id, "council-approved-" + sid);
    // The third message leads because its creation time was moved back by 100, although it was
    // inserted last.
    EXPECT_EQ(lineage(*id), (std::vector<std::string>{third, first, second}));
    EXPECT_EQ(text_of("SELECT content FROM zuveza_memories WHERE id = '" + *id + "'"),
              "decidimos migrar");
    // Joining the columns checks the whole metadata row in one comparison. COALESCE is needed
    // because a single NULL operand would turn the entire joined string into NULL. The expected
    // hash is that of the trimmed plan, not of the text passed in.
    EXPECT_EQ(text_of("SELECT memory_kind || '|' || source_role || '|' || trust_tier || '|' || "
                      "confidence || '|' || content_hash || '|' || fresh_until || '|' || "
                      "COALESCE(source_document_id, '-') FROM zuveza_memory_metadata "
                      "WHERE memory_id = '" +
                      *id + "'"),
              "decision|council_approved|operator_approved|0.9|" + sha256_hex("decidimos migrar") +
                  "|0|-");
    EXPECT_EQ(text_of("SELECT kind FROM zuveza_nodes WHERE id = '" + *id + "'"), "decision");
}

TEST_F(CouncilDecisionTest, APromotionAgainUpdatesTheOneMemoryAndAppendsNewLineage) {
    const std::string sid = session("Conselho");
    const std::string first = message(sid, "user", "brief");
    auto a = promote_council_decision(db(), sid, "primeiro plano");
    ASSERT_TRUE(a) << a.error().display();
    // This message arrives between the two approvals, so only the second one can pick it up.
    const std::string later = message(sid, "assistant", "resposta nova");
    auto b = promote_council_decision(db(), sid, "segundo plano");
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE session_id = '" + sid + "'"), 1);
    EXPECT_EQ(text_of("SELECT content FROM zuveza_memories WHERE id = '" + *b + "'"),
              "segundo plano");
    EXPECT_EQ(
        text_of("SELECT content_hash FROM zuveza_memory_metadata WHERE memory_id = '" + *b + "'"),
        sha256_hex("segundo plano"));
    // The first message still belongs to the session at the second approval but is listed once.
    // Lineage that is already stored is kept, and the new message follows it.
    EXPECT_EQ(lineage(*b), (std::vector<std::string>{first, later}));

    // A session without messages still gets its memory, with no lineage.
    const std::string quiet = session("Vazio");
    auto c = promote_council_decision(db(), quiet, "plano");
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_TRUE(lineage(*c).empty());
}

TEST_F(CouncilDecisionTest, ABlankPlanIsRefusedBeforeAnyWrite) {
    const std::string sid = session("Conselho");
    // The text includes a no-break space, so trimming must handle more than ASCII blanks for this
    // plan to count as empty.
    auto r = promote_council_decision(db(), sid, " \n\t \u00a0\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Invalid parameter name: empty approved Council report");
    // The counts cover the whole tables, so a row left under any id would show.
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes"), 0);
}

TEST_F(CouncilDecisionTest, AFailingStatementLeavesNoHalfWrittenMemory) {
    const std::string sid = session("Conselho");
    message(sid, "user", "brief");
    // This approval has to succeed before the trigger exists, because it supplies the old text and
    // hash that must survive the failure.
    ASSERT_TRUE(promote_council_decision(db(), sid, "plano aceito"));
    // The step that marks the node fails: neither the new text nor a fresh memory stays.
    ASSERT_TRUE(db().exec_batch(
        "CREATE TEMP TRIGGER refuse_decision BEFORE UPDATE OF kind ON zuveza_nodes "
        "WHEN NEW.kind = 'decision' BEGIN SELECT RAISE(ABORT, 'node locked'); END"));
    // The trigger fires whenever an UPDATE sets kind to 'decision', even if the node already has
    // that kind, so a repeated approval hits it too.
    auto again = promote_council_decision(db(), sid, "plano trocado");
    ASSERT_FALSE(again);
    // The trigger's own message must reach the caller, which proves that the call failed at this
    // step and not earlier.
    EXPECT_NE(again.error().display().find("node locked"), std::string::npos);
    EXPECT_EQ(
        text_of("SELECT content FROM zuveza_memories WHERE id = 'council-approved-" + sid + "'"),
        "plano aceito");
    EXPECT_EQ(text_of("SELECT content_hash FROM zuveza_memory_metadata WHERE memory_id = "
                      "'council-approved-" +
                      sid + "'"),
              sha256_hex("plano aceito"));

    // The second session has no memory yet, so here the rollback must remove freshly inserted
    // rows, where the case above had to restore updated ones.
    const std::string other = session("Outro");
    ASSERT_FALSE(promote_council_decision(db(), other, "novo"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE session_id = '" + other + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memory_metadata WHERE memory_id = "
                    "'council-approved-" +
                    other + "'"),
              0);
    // Both failed calls must have closed their transaction, or the connection would stay inside it
    // for whatever runs next.
    EXPECT_FALSE(db().in_transaction());
}

}  // namespace
}  // namespace tarnvik::db::zuvezas::testing
