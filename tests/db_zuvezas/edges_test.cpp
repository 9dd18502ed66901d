// Memory edges: the edges of one write against the full rebuild, a rebuild that lets other
// connections write while it runs, and a rebuild killed half-way that the next start
// finishes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "db/raw_connection.hpp"
#include "db/settings.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/operator_memory.hpp"
#include "db/zuvezas/upgrade.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;
using EdgeSet = std::set<std::tuple<std::string, std::string, double>>;

// Texts by topic; the variants of a topic differ in their first (lightest) word, so they
// are near each other and far from the other topics.
std::string topic_text(size_t topic, size_t variant) {
    std::string out = "v" + std::to_string(variant);
    for (char k = 'a'; k < 'h'; ++k) out += " t" + std::to_string(topic) + k;
    return out;
}

class EdgesTest : public ZuvezaTest {
  protected:
    EdgeSet edges() {
        EdgeSet out;
        auto st = db().prepare("SELECT source_id, target_id, weight FROM zuveza_edges");
        EXPECT_TRUE(st);
        while (*st->step())
            out.emplace(st->column_text(0), st->column_text(1), st->column_double(2));
        return out;
    }
    // Many chunks in one transaction (fast), `per_topic` of each topic.
    void chunks(const std::string& s, size_t count, size_t per_topic) {
        ASSERT_TRUE(db().exec_batch("BEGIN"));
        const size_t topics = count / per_topic;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(insert_memory_chunk(db(), "c" + std::to_string(i), s,
                                            static_cast<int64_t>(i),
                                            topic_text(i % topics, i / topics)));
        }
        ASSERT_TRUE(db().exec_batch("COMMIT"));
    }
    int64_t rebuild_next_rowid() {
        auto st = db().prepare("SELECT next_rowid FROM zuveza_edge_rebuilds WHERE id = 1");
        EXPECT_TRUE(st);
        auto row = st->step();
        EXPECT_TRUE(row);
        return row && *row ? st->column_int64(0) : -1;
    }
};

// After each kind of write, the edges of the written memory alone leave the whole graph
// exactly as a full rebuild does (pairs, direction and weights).
TEST_F(EdgesTest, TheEdgesOfOneWriteEqualTheFullRebuild) {
    const std::string s = session();
    chunks(s, 40, 10);
    ASSERT_TRUE(rebuild_memory_edges(db(), kEdgeThreshold));
    ASSERT_FALSE(edges().empty());

    struct Case {
        const char* name;
        std::function<std::string()> write;  // the node whose edges are updated
        bool has_edges;
        bool in_transaction = false;  // the write and its edges inside a caller's transaction
    };
    const std::vector<Case> cases = {
        {"a saved memory",
         [&] { return *add_operator_memory(db(), topic_text(1, 99), MemoryKind::Preference); },
         true},
        {"a saved fact (a fact node has no edges)",
         [&] { return *add_operator_memory(db(), topic_text(1, 98), MemoryKind::Fact); }, false},
        {"a correction into another topic",
         [&] {
             std::string successor;
             EXPECT_TRUE(*supersede_memory(db(), "c2", topic_text(3, 97), 1.0,
                                           MemoryKind::Preference, &successor));
             return successor;
         },
         true},
        {"an older chunk written again (edges in both directions)",
         [&] {
             EXPECT_TRUE(insert_memory_chunk(db(), "c5", s, 5, topic_text(0, 96)));
             return std::string("c5");
         },
         true},
        {"a correction of the newest memory",
         [&] {
             const std::string newest =
                 *add_operator_memory(db(), topic_text(2, 95), MemoryKind::Task);
             EXPECT_TRUE(update_memory_edges(db(), newest, kEdgeThreshold));
             std::string successor;
             EXPECT_TRUE(*supersede_memory(db(), newest, topic_text(2, 94), 1.0, MemoryKind::Task,
                                           &successor));
             return successor;
         },
         true},
        {"chunks of a topic made a fact and retired by another connection, then a memory "
         "of that topic",
         [&] {
             auto other = pool_checkout(*pool);
             EXPECT_TRUE(other);
             EXPECT_TRUE(raw_connection(*other).exec_batch(
                 "UPDATE zuveza_nodes SET kind = 'fact' WHERE id = 'c7';"
                 "UPDATE zuveza_nodes SET valid_to = 5 WHERE id = 'c11';"
                 "DELETE FROM zuveza_edges WHERE source_id IN ('c7', 'c11')"
                 "    OR target_id IN ('c7', 'c11')"));
             return *add_operator_memory(db(), topic_text(3, 93), MemoryKind::Preference);
         },
         true},
        {"a memory saved inside a caller's transaction",
         [&] { return *add_operator_memory(db(), topic_text(0, 92), MemoryKind::Preference); },
         true, true},
        {"a memory after that transaction",
         [&] { return *add_operator_memory(db(), topic_text(0, 91), MemoryKind::Preference); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.in_transaction) {
            ASSERT_TRUE(db().exec_batch("BEGIN"));
        }
        const std::string node = c.write();
        ASSERT_FALSE(node.empty());
        auto n = update_memory_edges(db(), node, kEdgeThreshold);
        ASSERT_TRUE(n) << n.error().display();
        if (c.in_transaction) {
            ASSERT_TRUE(db().exec_batch("COMMIT"));
        }
        EXPECT_EQ(*n > 0, c.has_edges);
        {
            // Its edges join live chunks only.
            auto st = db().prepare(
                "SELECT COUNT(*) FROM zuveza_edges AS e JOIN zuveza_nodes AS n\n"
                "    ON n.id = CASE WHEN e.source_id = ?1 THEN e.target_id ELSE e.source_id END\n"
                "    WHERE (e.source_id = ?1 OR e.target_id = ?1)\n"
                "      AND (n.kind != 'memory_chunk' OR n.valid_to != 0)");
            ASSERT_TRUE(st);
            ASSERT_TRUE(st->bind_all(node));
            ASSERT_TRUE(*st->step());
            EXPECT_EQ(st->column_int64(0), 0);
        }
        const EdgeSet incremental = edges();
        ASSERT_TRUE(rebuild_memory_edges(db(), kEdgeThreshold));
        EXPECT_EQ(incremental, edges());
    }
}

TEST_F(EdgesTest, AnotherConnectionWritesWhileTheRebuildRunsAndKeepsItsEdges) {
    const std::string s = session();
    // Enough chunks for more than one batch (a batch holds about 2,000,000 pairs' work).
    chunks(s, 1800, 3);
    DbResult<int64_t> result = int64_t{0};
    // The rebuild stops after its first committed batch until the writes below are done, so
    // they happen between two batches however the threads are scheduled.
    std::promise<int64_t> first_batch;
    std::promise<void> resume_promise;
    std::shared_future<void> resume = resume_promise.get_future().share();
    bool held = false;
    int batches = 0;
    std::jthread rebuild([&] {
        if (auto c = pool_checkout(*pool)) {
            result = rebuild_memory_edges(raw_connection(*c), kEdgeThreshold, [&](int64_t next) {
                ++batches;
                if (std::exchange(held, true)) return;
                first_batch.set_value(next);
                resume.wait();
            });
        }
        if (!held) first_batch.set_value(-1);  // it never got past a batch
    });
    // Lets the rebuild go on however this test leaves (a failed assertion returns early),
    // before the thread is joined.
    struct Resume {
        std::promise<void> p;
        bool sent = false;
        void now() {
            if (!std::exchange(sent, true)) p.set_value();
        }
        ~Resume() { now(); }
    } writes_done{std::move(resume_promise)};
    const int64_t seen = first_batch.get_future().get();
    ASSERT_GT(seen, 0) << "the rebuild never committed a batch";
    std::string saved;
    {
        // The app's own writers, on their own connection with the pool's 5 s busy timeout.
        auto w = pool_checkout(*pool);
        ASSERT_TRUE(w);
        auto id =
            add_operator_memory(raw_connection(*w), topic_text(0, 500), MemoryKind::Preference);
        ASSERT_TRUE(id) << id.error().display();
        saved = *id;
        auto n = update_memory_edges(raw_connection(*w), saved, kEdgeThreshold);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_GT(*n, 0);
        ASSERT_TRUE(set_app_setting(*w, "council_draft", "rascunho"));
    }
    const int64_t after = rebuild_next_rowid();
    writes_done.now();
    rebuild.join();
    EXPECT_EQ(after, seen) << "the rebuild's progress is not the batch it stopped after";
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_GE(batches, 2);                // the writes came before the last batch
    EXPECT_EQ(rebuild_next_rowid(), -1);  // finished

    // The saved memory kept its edges, and the graph is the one a rebuild from scratch gives.
    const EdgeSet done = edges();
    EXPECT_TRUE(std::any_of(done.begin(), done.end(),
                            [&](const auto& e) { return std::get<1>(e) == saved; }));
    ASSERT_TRUE(rebuild_memory_edges(db(), kEdgeThreshold));
    EXPECT_EQ(done, edges());
}

TEST_F(EdgesTest, TheRebuildsLastCheckpointHoldsNoWriterBackBehindAnOldReader) {
    const std::string s = session();
    chunks(s, 40, 10);
    const std::filesystem::path file = tmp / "tarnvik.sqlite";
    auto open = [&] {
        auto c = sqlite::Connection::open(file, kPoolOpenFlags);
        EXPECT_TRUE(c && sqlite_connection_init(*c));
        return c;
    };
    // A reader whose snapshot is older than every batch of the rebuild, as an open query is.
    auto reader = open();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec_batch("BEGIN; SELECT COUNT(*) FROM zuveza_nodes;"));
    // A writer that waits up to 2 s for the lock, far longer than a batch holds it and far
    // shorter than the 5 s a checkpoint waited on the reader.
    auto writer = open();
    ASSERT_TRUE(writer);
    writer->set_busy_timeout(2000);

    std::atomic<bool> done{false};
    DbResult<int64_t> result = int64_t{0};
    std::thread rebuild([&] {
        auto c = pool_checkout(*pool);
        if (c) result = rebuild_memory_edges(raw_connection(*c), kEdgeThreshold);
        done = true;
    });
    int writes = 0;
    std::vector<std::string> failures;
    while (!done) {
        auto st = writer->execute(
            "INSERT INTO app_settings (key, value) VALUES ('probe', ?1) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            std::to_string(writes++));
        if (!st) failures.push_back(st.error().display());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rebuild.join();
    ASSERT_TRUE(reader->exec_batch("COMMIT"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << writes
                                  << " writes failed, first: " << failures.front();
}

TEST_F(EdgesTest, ARebuildKilledHalfWayIsFinishedAtTheNextStart) {
    const std::string s = session();
    chunks(s, 3000, 3);
    ASSERT_TRUE(rebuild_memory_edges(db(), kEdgeThreshold));
    const EdgeSet expected = edges();
    ASSERT_FALSE(expected.empty());
    // Vectors changed under the edges (as the upgrade to model vectors does): the old edges
    // are gone and a rebuild starts in another process, killed after its first batches.
    ASSERT_TRUE(db().exec_batch("DELETE FROM zuveza_edges"));
    const std::filesystem::path file = tmp / "tarnvik.sqlite";
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto c = sqlite::Connection::open(file, kPoolOpenFlags);
        if (!c || !sqlite_connection_init(*c)) ::_exit(2);
        (void)rebuild_memory_edges(*c, kEdgeThreshold);
        ::_exit(0);
    }
    int64_t seen = -1;
    for (int i = 0; i < 60000 && seen <= 0; ++i) {
        seen = rebuild_next_rowid();
        if (seen <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the rebuild ended before it could be killed";
    ASSERT_GT(rebuild_next_rowid(), 0);
    EXPECT_LT(edges().size(), expected.size());

    // The next start's upgrade job (no model here) finishes it and gives the WAL back.
    EXPECT_EQ(m2v_reindex_blocking(*pool), 0);
    EXPECT_EQ(rebuild_next_rowid(), -1);
    EXPECT_EQ(edges(), expected);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(tmp / "tarnvik.sqlite-wal", ec), 0u);
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
