// The memory store's writes that read before they write, each run while another program
// holds the database's write lock for a moment: each waits for the lock and then does its
// work, instead of failing at once with "database is locked".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/council_decision.hpp"
#include "db/zuvezas/documents.hpp"
#include "db/zuvezas/extraction.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas::testing {
namespace {

// A result's error text, or none.
template <class R>
std::optional<std::string> failure(const R& r) {
    // Drops the value a call returned, so a successful false also counts as no error; written() is
    // what shows that work was done.
    if (r) return std::nullopt;
    return std::string(r.error().display());
}

class WriteLockTest : public ZuvezaTest {};

// The cases share one sequence: prepare, confirm that nothing is written yet, run the operation
// while the lock is held, then count its result. A case added here has to leave written() at 0
// after setup and at 1 after a single run.
TEST_F(WriteLockTest, WritesThatReadFirstWaitForAnotherProgramsWriteLock) {
    // The workspace documents' session, as indexing the workspace makes it.
    ASSERT_TRUE(
        db().execute("INSERT INTO sessions (id, title, session_type, created_at) VALUES "
                     "('workspace-docs', 'Documentos', 'scriptorium', 0)"));
    // Filled by a case's setup and read later, through references, by its op and written. Cases
    // share them, so a setup whose case needs them sets them anew.
    std::string sid, user, answer;
    // One operation with its preparation and its proof. setup and written work through db() and op
    // through a second connection, so what is counted has been committed.
    struct Case {
        const char* name;
        std::function<void()> setup;
        // The operation on its own pooled connection; its error text, or none.
        std::function<std::optional<std::string>(DbConn&)> op;
        // What it wrote, read afterwards: a count that must be 1.
        std::function<int64_t()> written;
    };
    const std::vector<Case> cases = {
        {"promote_council_decision (reads the next chunk index)",
         [&] {
             sid = session("Conselho");
             message(sid, "user", "Migrar o banco?");
         },
         [&](DbConn& c) { return failure(promote_council_decision(c, sid, "Migrar em março.")); },
         [&] {
             return count("SELECT COUNT(*) FROM zuveza_memories WHERE id = 'council-approved-" +
                          sid + "'");
         }},
        {"supersede_memory (reads the memory it replaces)",
         [&] { memory("old-fact", session(), "O banco é MySQL.", TrustTier::Operator, 0.9); },
         [](DbConn& c) {
             return failure(
                 supersede_memory(c, "old-fact", "O banco é SQLite.", 1.0, MemoryKind::Fact));
         },
         [&] {
             return count(
                 "SELECT COUNT(*) FROM zuveza_memory_supersessions WHERE predecessor_id = "
                 "'old-fact'");
         }},
        {"extract_selective_memories (reads whether the memory is stored)",
         [&] {
             sid = session();
             user = message(sid, "user", "Prefiro respostas curtas e objetivas.");
             answer = message(sid, "advisor", "Entendido.");
         },
         [&](DbConn& c) { return failure(extract_selective_memories(c, sid, user, answer)); },
         [&] {
             // Matches by prefix, as the test relies only on the session part of the id.
             return count("SELECT COUNT(*) FROM zuveza_memories WHERE id LIKE '" + sid +
                          "-memory-%'");
         }},
        {"consolidate_memories (reads the session's fact count)",
         [&] {
             sid = session();
             for (size_t i = 0; i < kSixEpisodes.size(); ++i)
                 memory("episode-" + std::to_string(i), sid, kSixEpisodes[i], TrustTier::Operator,
                        0.9);
         },
         [](DbConn& c) { return failure(consolidate_memories(c)); },
         [&] {
             return count("SELECT COUNT(*) FROM zuveza_memories WHERE id = '" + sid + "-fact-0'");
         }},
        {"retire_legacy_workspace_chunks (reads the chunks it retires)",
         [&] {
             ASSERT_TRUE(insert_memory_chunk(db(), "workspace-old", "workspace-docs", 7, "velho"));
         },
         [](DbConn& c) { return failure(retire_legacy_workspace_chunks(raw_connection(c))); },
         [&] {
             return count(
                 "SELECT COUNT(*) FROM zuveza_nodes WHERE id = 'workspace-old' AND valid_to != 0");
         }},
        {"index_document of a changed document (reads its live chunks)",
         [&] {
             // The first indexing does not reach version 2, so the count below is still 0 when the
             // operation starts.
             ASSERT_TRUE(index_document(db(), "workspace-docs", "docs/a.md", "Primeira versão.",
                                        TrustTier::Reference));
         },
         [](DbConn& c) {
             return failure(index_document(raw_connection(c), "workspace-docs", "docs/a.md",
                                           "Segunda versão.", TrustTier::Reference));
         },
         [&] {
             return count(
                 "SELECT COUNT(*) FROM zuveza_documents WHERE source_path = 'docs/a.md' "
                 "AND version = 2");
         }},
    };
    // Taken once before the loop and kept through the cases, so that no checkout is needed while
    // the lock is held.
    auto other = pool_checkout(*pool);
    ASSERT_TRUE(other);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A setup can hold ASSERTs, which leave only the lambda; this stops the test as well.
        ASSERT_NO_FATAL_FAILURE(k.setup());
        // Without this zero, a row left by the setup could pass for the operation's work.
        ASSERT_EQ(k.written(), 0);
        // The lock is taken on the database file, apart from the pool's connections. setup is
        // already over by then, so only op has to wait.
        auto run =
            db::testing::run_while_locked(tmp / "tarnvik.sqlite", [&] { return k.op(*other); });
        EXPECT_EQ(run.result, std::nullopt);
        // An operation that did not meet the lock would also succeed, so the wait itself is
        // checked.
        EXPECT_TRUE(run.waited);
        EXPECT_EQ(k.written(), 1);
    }
}

}  // namespace
}  // namespace tarnvik::db::zuvezas::testing
