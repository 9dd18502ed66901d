#include "db/zuvezas/operator_memory.hpp"

#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using OperatorMemoryTest = testing::ZuvezaTest;

TEST_F(OperatorMemoryTest, MemoriesGoToTheReservedSessionInOrder) {
    auto first = add_operator_memory(db(), "  O deploy roda às sextas.\n", MemoryKind::Fact);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->rfind("manual-", 0), 0u);
    EXPECT_EQ(first->size(), std::string("manual-").size() + 36);
    auto second = add_operator_memory(db(), "Prefiro tabelas curtas.", MemoryKind::Preference);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);

    EXPECT_EQ(text_of("SELECT title || '|' || session_type FROM sessions WHERE id = "
                      "'manual-zuvezas'"),
              "Memórias do operador|chat");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = 'manual-zuvezas'"), 1);
    EXPECT_EQ(text_of("SELECT content || '|' || chunk_index || '|' || session_id || '|' || "
                      "valid_to FROM zuveza_memories WHERE id = '" +
                      *first + "'"),
              "O deploy roda às sextas.|0|manual-zuvezas|0");
    EXPECT_EQ(count("SELECT chunk_index FROM zuveza_memories WHERE id = '" + *second + "'"), 1);
    EXPECT_EQ(text_of("SELECT memory_kind || '|' || confidence || '|' || source_role || '|' || "
                      "trust_tier || '|' || fresh_until || '|' || "
                      "COALESCE(source_document_id, '-') FROM zuveza_memory_metadata WHERE "
                      "memory_id = '" +
                      *first + "'"),
              "fact|1.0|operator|operator_approved|0|-");
    EXPECT_EQ(text_of("SELECT kind FROM zuveza_nodes WHERE id = '" + *first + "'"), "fact");
    EXPECT_EQ(text_of("SELECT kind FROM zuveza_nodes WHERE id = '" + *second + "'"),
              "memory_chunk");
    EXPECT_EQ(text_of("SELECT memory_kind FROM zuveza_memory_metadata WHERE memory_id = '" +
                      *second + "'"),
              "preference");
}

TEST_F(OperatorMemoryTest, AFailedWriteLeavesNothingBehind) {
    // The metadata write fails after the session row and the memory were written: all of
    // it is rolled back.
    ASSERT_TRUE(db().execute(
        "CREATE TRIGGER no_metadata BEFORE INSERT ON zuveza_memory_metadata "
        "WHEN NEW.source_role = 'operator' BEGIN SELECT RAISE(ABORT, 'metadata refused'); END"));
    auto r = add_operator_memory(db(), "Uma memória que não fica.", MemoryKind::Task);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("metadata refused"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = 'manual-zuvezas'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_embeddings"), 0);

    ASSERT_TRUE(db().execute("DROP TRIGGER no_metadata"));
    auto ok = add_operator_memory(db(), "Agora fica.", MemoryKind::Task);
    ASSERT_TRUE(ok);
    EXPECT_EQ(count("SELECT chunk_index FROM zuveza_memories WHERE id = '" + *ok + "'"), 0);
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
