/*
 * Drives consolidate_memories over conversations of stored episodes and reads the outcome back
 * through SQL, because a consolidation shows itself mostly as new rows and changed valid_to
 * values. Six trusted episodes become one fact that inherits their source messages, and the
 * episodes are then retired in both the memory and the node table. Other tests call the summary
 * and salience helpers directly, fix the merging of repeated facts, and make a write fail halfway
 * to see everything rolled back. The last one covers the edges built between stored memories. A
 * valid_to of 0 means a row is live throughout.
 */
#include "db/zuvezas/consolidation.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/store.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::kSixEpisodes;
using testing::ZuvezaTest;

class ZuvezaConsolidationTest : public ZuvezaTest {
  protected:
    // Episodes of `tier` in session `s`, each with one source message.
    std::vector<std::string> episodes(const std::string& s, const std::vector<std::string>& texts,
                                      TrustTier tier, const std::string& prefix) {
        std::vector<std::string> messages;
        // Each text is stored twice, as a memory and as the user message it came from, and the two
        // are linked. A fact's lineage can then be compared with the returned message ids, which
        // are in insertion order.
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string id = prefix + std::to_string(i);
            memory(id, s, texts[i], tier, 0.9);
            messages.push_back(message(s, "user", texts[i]));
            EXPECT_TRUE(add_memory_sources(db(), id, {messages.back()}));
        }
        return messages;
    }
    // A failed run is reported here and then yields zeroed stats, so the calling test goes on to
    // its own comparisons instead of dereferencing an error.
    ConsolidateStats consolidate() {
        auto r = consolidate_memories(db());
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? *r : ConsolidateStats{};
    }
    std::string valid_to(const std::string& table, const std::string& id) {
        return text_of("SELECT valid_to FROM " + table + " WHERE id = '" + id + "'");
    }
};

TEST_F(ZuvezaConsolidationTest, SixTrustedEpisodesBecomeOneFactWithTheirLineage) {
    const std::string s = session();
    auto messages = episodes(s, kSixEpisodes, TrustTier::Operator, "ep");
    // These two memories share the session but not the trusted tier. If the tier were ignored,
    // they would raise the retired count above 6 and lose their valid_to of 0.
    memory("quar", s, "Texto de origem duvidosa que não deve virar fato.", TrustTier::Quarantined,
           0.0);
    memory("ref", s, "Um trecho de documento de referência qualquer.", TrustTier::Reference, 0.65);
    memory("old", s, "Um episódio aposentado há muito tempo atrás.", TrustTier::Operator, 0.9);
    // The old episode is retired by hand in both tables with the recognisable time 50. A
    // consolidation that picked it up again would overwrite that value and count a seventh chunk.
    ASSERT_TRUE(db().execute("UPDATE zuveza_memories SET valid_to = 50 WHERE id = 'old'"));
    ASSERT_TRUE(db().execute("UPDATE zuveza_nodes SET valid_to = 50 WHERE id = 'old'"));

    const ConsolidateStats stats = consolidate();
    // The fields are facts created, chunks retired and facts merged, so this expects one new fact,
    // six retired episodes and no merge.
    EXPECT_EQ(stats, (ConsolidateStats{1, 6, 0}));
    const std::string fact = s + "-fact-0";
    EXPECT_EQ(text_of("SELECT chunk_index FROM zuveza_memories WHERE id = '" + fact + "'"),
              "100000");
    const std::string content =
        text_of("SELECT content FROM zuveza_memories WHERE id = '" + fact + "'");
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(content.rfind("[fato · " + s + "] ", 0), 0u) << content;
    // In conversation order.
    EXPECT_LT(content.find("Decidimos"), content.find("Os documentos"));
    EXPECT_EQ(text_of("SELECT kind FROM zuveza_nodes WHERE id = '" + fact + "'"), "fact");
    auto p = memory_metadata_and_sources(db(), fact);
    ASSERT_TRUE(p && *p);
    EXPECT_EQ((*p)->memory_kind, MemoryKind::Fact);
    EXPECT_DOUBLE_EQ((*p)->confidence, 0.75);
    EXPECT_EQ((*p)->source_role, "derived");
    EXPECT_EQ((*p)->trust_tier, TrustTier::Derived);
    EXPECT_FALSE((*p)->source_document_id);
    // The sources come back in ascending id order, while messages holds insertion order, so it is
    // sorted before the comparison.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ((*p)->sources, messages);

    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(valid_to("zuveza_memories", "ep" + std::to_string(i)), "0");
        EXPECT_NE(valid_to("zuveza_nodes", "ep" + std::to_string(i)), "0");
    }
    // Tiers that did not feed the fact stay live; an earlier retirement keeps its time.
    EXPECT_EQ(valid_to("zuveza_memories", "quar"), "0");
    EXPECT_EQ(valid_to("zuveza_nodes", "quar"), "0");
    EXPECT_EQ(valid_to("zuveza_memories", "ref"), "0");
    EXPECT_EQ(valid_to("zuveza_nodes", "old"), "50");

    // Six new episodes later: the next number.
    std::vector<std::string> again;
    // The added sentence makes the texts differ from the first batch. The batch is stored as
    // Derived, which shows that this tier feeds facts as well as Operator does.
    for (const auto& t : kSixEpisodes) again.push_back(t + " Mais uma vez registrado hoje.");
    episodes(s, again, TrustTier::Derived, "next");
    EXPECT_EQ(consolidate().facts_created, 1u);
    EXPECT_EQ(text_of("SELECT chunk_index FROM zuveza_memories WHERE id = '" + s + "-fact-1'"),
              "100001");
}

TEST_F(ZuvezaConsolidationTest, ConversationsThatGiveNoFact) {
    struct Case {
        const char* name;
        std::vector<std::string> trusted;
        size_t quarantined;
    };
    const std::string repeated = "Prefiro respostas curtas.";  // under 80 characters
    const std::vector<Case> cases = {
        {"five trusted and many quarantined", {kSixEpisodes.begin(), kSixEpisodes.begin() + 5}, 4},
        {"short sentences only", {"Sim.", "Ok.", "Talvez.", "Não sei.", "Certo.", "Pode."}, 0},
        {"one short sentence repeated",
         {repeated, repeated, repeated, repeated, repeated, repeated},
         0},
    };
    // The cases share one database and their episodes stay live, so each later run also sees the
    // earlier sessions and must still leave them without a fact.
    for (const Case& c : cases) {
        const std::string s = session(c.name);
        const std::string prefix = s + "-e";
        episodes(s, c.trusted, TrustTier::Operator, prefix);
        for (size_t i = 0; i < c.quarantined; ++i) {
            memory(s + "-q" + std::to_string(i), s, kSixEpisodes[i], TrustTier::Quarantined, 0.0);
        }
        EXPECT_EQ(consolidate(), ConsolidateStats{}) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE session_id = '" + s +
                        "' AND valid_to != 0"),
                  0)
            << c.name;
    }
    // Three copies of the sentence give it back once, so a repeated sentence enters the summary a
    // single time.
    EXPECT_EQ(summarize_episodes({repeated, repeated, repeated}), repeated);
}

TEST(ZuvezaSummary, BudgetAndStop) {
    // Builds one sentence of exactly chars characters: whole words while they fit, then x as
    // padding, then the full stop. For 699 and "alfa" the words fill 695, the padding reaches 698
    // and the stop makes 699.
    auto sentence = [](size_t chars, const std::string& word) {
        std::string s;
        while (s.size() + word.size() + 1 < chars) s += word + " ";
        s.resize(chars - 1, 'x');
        return s + ".";
    };
    const std::string s699 = sentence(699, "alfa");
    const std::string s700 = sentence(700, "alfa");
    ASSERT_EQ(s699.size(), 699u);
    // A sentence costs its length plus one, so 699 just meets the limit of 700 and 700 misses it
    // by one. A sentence that does not fit is left out whole, not shortened.
    EXPECT_EQ(summarize_episodes({s699}), s699);  // total 700
    EXPECT_EQ(summarize_episodes({s700}), "");    // total 701
    // A high-scoring sentence that brings the total past 639 ends the choice, although a
    // short one would still fit under 700.
    const std::string short_one = "Beta gama delta épsilon.";
    const std::string s640 = sentence(640, "alfa");
    // The long sentence costs 641, which is past 639, so the choice ends there. Adding the short
    // one would have reached only about 666.
    EXPECT_EQ(summarize_episodes({s640, short_one}), s640);
    const std::string s600 = sentence(600, "alfa");
    // Here the first sentence costs 601, the choice goes on, and the short one is joined with a
    // single space.
    EXPECT_EQ(summarize_episodes({s600, short_one}), s600 + " " + short_one);
}

TEST(ZuvezaSalience, ScoresAndStats) {
    const std::map<std::string, double> w = {{"memória", 3}, {"banco", 1}};
    // A score is the sum of the word weights divided by the square root of the word count. The
    // first sentence has five words weighing 3 + 1, the second has two weighing 3 + 3, and its
    // capital letter still matches the lower-case key. The third has no words and must score 0
    // instead of dividing by zero. The second argument is the index of the first sentence, so
    // positions run 4, 5, 6.
    auto r = score_sentence_salience({"A memória e o banco.", "Memória, memória!", "... !?"}, 4, w);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0].first, 4 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(r[1].first, 6 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(r[2].first, 0.0);
    EXPECT_EQ(r[0].second, 4u);
    EXPECT_EQ(r[2].second, 6u);
    std::ostringstream os;
    os << ConsolidateStats{};
    EXPECT_EQ(os.str(),
              "ConsolidateStats { facts_created: 0, chunks_retired: 0, facts_merged: 0 }");
}

TEST_F(ZuvezaConsolidationTest, MergeKeepsTheNewestOfNearIdenticalFactsPerFamily) {
    const std::string s = session();
    const std::string text = "[fato · x] O projeto guarda memórias em SQLite local.";
    for (int i = 0; i < 3; ++i) {
        const std::string id = s + "-fact-" + std::to_string(i);
        ASSERT_TRUE(insert_memory_chunk(db(), id, s, 100000 + i, text));
        // Explicit times 1, 2 and 3 fix the age order independently of the clock, so fact 2 is the
        // newest.
        ASSERT_TRUE(db().execute("UPDATE zuveza_memories SET updated_at = ?1 WHERE id = ?2",
                                 int64_t{i + 1}, id));
    }
    // The same text in another family is never compared with the hash facts.
    const std::string other = s + "-fact-9";
    ASSERT_TRUE(insert_memory_chunk(db(), other, s, 100009, text));
    ASSERT_TRUE(
        db().execute("UPDATE zuveza_embeddings SET family = 'm2v' WHERE node_id = ?1", other));
    // Two of the three hash facts go. A result of 3 would mean that the m2v copy had been compared
    // with them despite its different family.
    EXPECT_EQ(consolidate().facts_merged, 2u);
    EXPECT_NE(valid_to("zuveza_memories", s + "-fact-0"), "0");
    EXPECT_NE(valid_to("zuveza_nodes", s + "-fact-1"), "0");
    EXPECT_EQ(valid_to("zuveza_memories", s + "-fact-2"), "0");
    EXPECT_EQ(valid_to("zuveza_memories", other), "0");
}

TEST_F(ZuvezaConsolidationTest, ASessionGoneBeforeTheFactLeavesNothingHalfDone) {
    const std::string s = session();
    episodes(s, kSixEpisodes, TrustTier::Operator, "ep");
    // The session row vanishes between reading the episodes and writing the fact.
    ASSERT_TRUE(db().exec_batch(
        "CREATE TEMP TRIGGER gone BEFORE INSERT ON zuveza_nodes WHEN NEW.id LIKE '%-fact-%' "
        "BEGIN DELETE FROM sessions WHERE id = '" +
        s + "'; END"));
    // The trigger's DELETE runs inside the consolidation's own transaction, so the rollback must
    // bring the session row back as well. That is why the session count below is 1 and all six
    // episodes are live again in both tables.
    auto r = consolidate_memories(db());
    EXPECT_FALSE(r);
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes WHERE id LIKE '%-fact-%'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = '" + s + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE session_id = '" + s +
                    "' AND valid_to = 0"),
              6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes WHERE id LIKE 'ep%' AND valid_to = 0"), 6);
}

TEST_F(ZuvezaConsolidationTest, EdgesJoinIdenticalChunksAtTheThreshold) {
    const std::string s = session();
    EXPECT_EQ(*rebuild_memory_edges(db(), kEdgeThreshold), 0);
    memory("a", s, "gato preto no telhado", TrustTier::Operator, 0.9);
    memory("b", s, "gato preto no telhado", TrustTier::Operator, 0.9);
    // Two memories with the same text give one edge, not one in each direction, and its weight is
    // 1 up to rounding.
    EXPECT_EQ(*rebuild_memory_edges(db(), kEdgeThreshold), 1);
    EXPECT_NEAR(std::stod(text_of("SELECT weight FROM zuveza_edges")), 1.0, 1e-9);
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
