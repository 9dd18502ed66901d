// The connection pool on real files: initial connections, per-connection settings, the
// checkout wait, refusal of a symbolic link, and the reaper under an injected clock.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db_fixture.hpp"
#include "log/log.hpp"

using namespace tarnvik;
using namespace tarnvik::db;
using namespace tarnvik::db::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Polls `done` until it holds or `limit` passes (generous limits: this only catches hangs).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that became true during the final sleep
    // still counts.
    return done();
}

}  // namespace

TEST_F(DbTest, BuildOpensEightConnectionsWithTheirSettings) {
    DbPool pool = make_pool();
    EXPECT_EQ(pool.state().connections, kPoolMaxConnections);
    EXPECT_EQ(pool.state().idle, kPoolMaxConnections);
    EXPECT_TRUE(std::filesystem::exists(db_path()));

    // The expected value depends on the SQLite library in use, because some builds need trusted
    // schemas for FTS5.
    const int64_t trusted = sqlite_needs_trusted_schema_for_fts5() ? 1 : 0;
    std::vector<DbConn> held;
    // Eight distinct serials show that the loop below saw eight different connections and not one
    // of them several times.
    std::set<uint64_t> serials;
    for (size_t i = 0; i < kPoolMaxConnections; ++i) {
        // Each connection stays in held, so the pool cannot hand it out again and the loop reaches
        // all of them.
        held.push_back(must(pool_checkout(pool), "checkout"));
        auto& c = raw_connection(held.back());
        serials.insert(held.back().serial());
        EXPECT_EQ(query_int(c, "PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_int(c, "PRAGMA trusted_schema"), trusted);
        EXPECT_EQ(query_int(c, "PRAGMA secure_delete"), 1);
        EXPECT_EQ(query_int(c, "PRAGMA temp_store"), 2);  // MEMORY
        // In milliseconds: a statement waits up to five seconds for another connection's lock
        // before it fails.
        EXPECT_EQ(query_int(c, "PRAGMA busy_timeout"), 5000);
    }
    EXPECT_EQ(serials.size(), kPoolMaxConnections);
    EXPECT_EQ(pool.state().idle, 0u);
    // Destroying a DbConn returns it, and the idle count must be right at once, without polling.
    held.clear();
    EXPECT_EQ(pool.state().idle, kPoolMaxConnections);
}

TEST_F(DbTest, NinthCheckoutWaitsForAReturnedConnection) {
    DbPool pool = make_pool();
    std::vector<DbConn> held;
    for (size_t i = 0; i < kPoolMaxConnections; ++i)
        held.push_back(must(pool_checkout(pool), "checkout"));

    std::atomic<bool> finished{false};
    // The checkout blocks, so it needs a thread of its own. The future is declared last and
    // destroyed first: if an assertion leaves the test early, its destructor waits for the task
    // while pool and finished still exist.
    auto ninth = std::async(std::launch::async, [&] {
        auto r = pool_checkout(pool);
        finished = true;
        return r.ok();
    });
    // Long enough for a checkout that wrongly does not wait to show itself. A slow thread start
    // cannot cause a false failure here, because finished then stays false.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(finished.load()) << "no connection was free";
    held.pop_back();
    // 300 ms plus 4500 ms is 4.8 s, below the five-second checkout limit, so a ready result comes
    // from the returned connection and not from a time-out.
    ASSERT_EQ(ninth.wait_for(4500ms), std::future_status::ready);
    EXPECT_TRUE(ninth.get());
}

TEST_F(DbTest, NinthCheckoutTimesOutAfterFiveSeconds) {
    DbPool pool = make_pool();
    std::vector<DbConn> held;
    for (size_t i = 0; i < kPoolMaxConnections; ++i)
        held.push_back(must(pool_checkout(pool), "checkout"));
    auto start = Clock::now();
    auto r = pool_checkout(pool);
    auto waited = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DbErrorKind::Pool);
    EXPECT_EQ(r.error().display(), "sqlite pool checkout failed: timed out waiting for connection");
    // The lower bound leaves 100 ms of slack under the five seconds, and the upper one is wide so
    // that a loaded machine does not fail the test.
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 30s);
}

namespace {

// The pool's error lines while `f` runs.
template <class F>
std::vector<std::string> pool_errors_during(F f) {
    // The sink is shared between the logger and this function, so its lines can still be read
    // after uninstall().
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {capture});
    f();
    log::uninstall();
    std::vector<std::string> out;
    for (const auto& line : capture->lines()) {
        if (line.find("ERROR") != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace

// Failures that no retry mends end the build at once with their cause, logged once, instead
// of five seconds of retries and a time-out text.
TEST_F(DbTest, OpensThatCannotSucceedFailAtOnceAndSayWhy) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path()> prepare;
        std::string error_start;
    };
    // The read-only folder must stay last, because pop_back() below removes it when the test runs
    // as the superuser. The preparations are lambdas, so each one runs when its case is reached.
    std::vector<Case> cases = {
        {"the file is a symbolic link",
         [&] {
             tarnvik::testing::write_file(tmp / "real.sqlite", "");
             std::filesystem::create_symlink(tmp / "real.sqlite", tmp / "link.sqlite");
             return tmp / "link.sqlite";
         },
         "o arquivo do banco é um link simbólico, que não é seguido: " +
             (tmp / "link.sqlite").string()},
        {"the file is no database",
         [&] {
             tarnvik::testing::write_file(tmp / "notes.sqlite",
                                          std::string(4096, 'x') + " not a database");
             return tmp / "notes.sqlite";
         },
         "file is not a database"},
        {"the path is a folder",
         [&] {
             std::filesystem::create_directories(tmp / "folder.sqlite");
             return tmp / "folder.sqlite";
         },
         "unable to open database file: " + (tmp / "folder.sqlite").string()},
        {"the folder is read-only",
         [&] {
             std::filesystem::create_directories(tmp / "ro");
             // Read and execute without write: the folder can be entered, but SQLite cannot create
             // the database in it.
             std::filesystem::permissions(tmp / "ro", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
             return tmp / "ro/tarnvik.sqlite";
         },
         "unable to open database file: " + (tmp / "ro/tarnvik.sqlite").string()},
    };
    // Mode bits do not hold the superuser back.
    if (::geteuid() == 0) cases.pop_back();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = c.prepare();
        // DbResult needs a value before the lambda assigns the real one. If build() were never
        // reached, "not run" would match none of the expected texts.
        DbResult<DbPool> r = Err(DbError::pool("not run"));
        auto errors = pool_errors_during([&] { r = DbPool::builder(path).build(); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display().rfind(c.error_start, 0), 0u) << r.error().display();
        EXPECT_EQ(r.error().display().find("timed out"), std::string::npos);
        // Logged once, not once per retry.
        EXPECT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    }
    // The target of the refused link still has the content it was created with.
    EXPECT_EQ(tarnvik::testing::read_file(tmp / "real.sqlite"), "");
    if (std::filesystem::exists(tmp / "ro"))
        std::filesystem::permissions(tmp / "ro", std::filesystem::perms::owner_all);
}

// A symbolic link in a folder above the file (a data folder moved to another disk) is
// followed; only the file itself must not be one.
TEST_F(DbTest, ALinkedFolderAboveTheFileIsFollowed) {
    std::filesystem::create_directories(tmp / "other-disk/share");
    std::filesystem::create_symlink(tmp / "other-disk/share", tmp / "share");
    auto pool = must(DbPool::builder(tmp / "share/tarnvik.sqlite").build(), "pool");
    auto conn = must(pool_checkout(pool), "checkout");
    must_ok(open_database(conn), "open_database");
    // The database is found at the far end of the link, which shows that the folder link was
    // followed.
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "other-disk/share/tarnvik.sqlite"));
    // The pool reports the path it was given, not the one the link resolves to.
    EXPECT_EQ(pool.path(), tmp / "share/tarnvik.sqlite");
}

// Opening the pool on a prepared file: the connections meet each other's locks while the
// first of them recovers the write-ahead log, and wait for them instead of failing.
TEST_F(DbTest, OpeningAPreparedFileMeetsNoLockItCannotWaitOut) {
    {
        // This pool creates the file and its schema and is gone before the rounds start, so each
        // round opens a file that is already prepared.
        auto pool = make_pool();
        auto conn = opened(pool);
    }
    // Whether the connections collide depends on timing, so the opening is repeated.
    for (int round = 0; round < 12; ++round) {
        auto errors = pool_errors_during([&] {
            auto pool = make_pool();
            auto conn = must(pool_checkout(pool), "checkout");
            // ON CONFLICT DO NOTHING lets every round run the same statement: the first inserts
            // the row, and the later ones find it and succeed without a change.
            must_ok(raw_connection(conn).exec_batch("INSERT INTO app_settings (key, value) VALUES "
                                                    "('k', 'v') ON CONFLICT(key) DO NOTHING"),
                    "write");
        });
        EXPECT_TRUE(errors.empty()) << round << ": " << ::testing::PrintToString(errors);
    }
}

TEST_F(DbTest, ConnectionReturnedInsideATransactionIsRolledBack) {
    DbPool pool = make_pool();
    {
        // Leaves the block with its transaction open, so it is the return to the pool that has to
        // roll back.
        DbConn c = opened(pool);
        must_ok(raw_connection(c).exec_batch(
                    "BEGIN; INSERT INTO app_settings (key, value) VALUES ('k', 'v');"),
                "begin");
        ASSERT_TRUE(raw_connection(c).in_transaction());
    }
    // Every connection is free again and none holds the write.
    std::vector<DbConn> all;
    // The test cannot choose which connection a checkout yields, so it takes all of them to be
    // sure of meeting the one returned in mid-transaction.
    for (size_t i = 0; i < kPoolMaxConnections; ++i) {
        all.push_back(must(pool_checkout(pool), "checkout"));
        EXPECT_FALSE(raw_connection(all.back()).in_transaction());
    }
    EXPECT_EQ(query_int(raw_connection(all.front()), "SELECT COUNT(*) FROM app_settings"), 0);
    // A write through another connection would meet a lock if the abandoned transaction were still
    // open.
    must(raw_connection(all.back())
             .execute("INSERT INTO app_settings (key, value) VALUES ('k2', 'v')"),
         "write");
}

TEST_F(DbTest, ClonesShareThePoolAndKeepItAlive) {
    // The optional lets the test destroy the first handle at a chosen moment while the second
    // lives on.
    std::optional<DbPool> first(make_pool());
    DbPool second = *first;
    DbConn held = must(pool_checkout(*first), "checkout");
    // One checkout through the first handle lowers the count seen through the second: both look at
    // the same state.
    EXPECT_EQ(second.state().idle, kPoolMaxConnections - 1);
    first.reset();
    DbConn another = must(pool_checkout(second), "checkout");
    EXPECT_NE(another.serial(), held.serial());
}

TEST_F(DbTest, ConcurrentWritersShareTheFile) {
    DbPool pool = make_pool();
    { DbConn c = opened(pool); }
    // Each thread holds at most one connection, so eight threads fit the eight connections and
    // what they compete for is the file's write lock.
    constexpr int kThreads = 8, kRows = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the objects captured by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                auto c = pool_checkout(pool);
                if (!c) {
                    ++failures;
                    continue;
                }
                // Keys such as "3-17" are unique to a thread and row, so no insert conflicts and
                // the final count must be 8 * 40 = 320.
                auto r = raw_connection(*c).execute(
                    "INSERT INTO app_settings (key, value) VALUES (?1, 'v')",
                    std::to_string(t) + "-" + std::to_string(i));
                if (!r) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    DbConn c = must(pool_checkout(pool), "checkout");
    EXPECT_EQ(query_int(raw_connection(c), "SELECT COUNT(*) FROM app_settings"), kThreads * kRows);
}

namespace {
// A clock the test moves forward by hand.
struct ManualClock {
    // Shared and atomic: the function from fn() keeps its own reference, and the pool may read it
    // on another thread while the test advances it.
    std::shared_ptr<std::atomic<int64_t>> offset_s = std::make_shared<std::atomic<int64_t>>(0);
    Clock::time_point base = Clock::now();
    // Returns the fixed base plus the offset, so real time passing never ages a connection; only
    // advance() does.
    std::function<Clock::time_point()> fn() const {
        return [o = offset_s, b = base] { return b + std::chrono::seconds(o->load()); };
    }
    void advance(std::chrono::seconds s) { *offset_s += s.count(); }
};
}  // namespace

TEST_F(DbTest, ReaperReplacesConnectionsIdleForTenMinutes) {
    ManualClock clock;
    DbPool pool =
        must(DbPool::builder(db_path()).clock(clock.fn()).reaper_interval(20ms).build(), "pool");
    // The interval between runs is real time, so the reaper keeps running even though the injected
    // clock stands still.
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= 2; }));

    clock.advance(599s);
    uint64_t runs = pool.state().reaper_runs;
    // A run already under way may have read the clock before it moved, so several further runs
    // must finish before "nothing was closed" means anything.
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= runs + 3; }));
    EXPECT_EQ(pool.state().opened_total, kPoolMaxConnections);
    EXPECT_EQ(pool.state().closed_total, 0u);

    // Idle for 600 s: each idle connection is closed and a new one opened in its place;
    // a checked-out one is left alone.
    DbConn held = must(pool_checkout(pool), "checkout");
    // 599 s + 1 s reaches the 600 s limit exactly. Seven idle connections are replaced, so the
    // opened total becomes 8 + 7 = 15.
    clock.advance(1s);
    ASSERT_TRUE(
        eventually([&] { return pool.state().opened_total == 2 * kPoolMaxConnections - 1; }));
    EXPECT_EQ(pool.state().closed_total, kPoolMaxConnections - 1);
    // Polled separately, so the test does not rely on the counters changing at the same moment.
    ASSERT_TRUE(eventually([&] { return pool.state().idle == kPoolMaxConnections - 1; }));
    EXPECT_EQ(pool.state().connections, kPoolMaxConnections);
    EXPECT_TRUE(raw_connection(held).exec_batch("SELECT 1").ok());
}

TEST_F(DbTest, ReaperReplacesConnectionsOlderThanThirtyMinutes) {
    ManualClock clock;
    DbPool pool =
        must(DbPool::builder(db_path()).clock(clock.fn()).reaper_interval(20ms).build(), "pool");
    // Takes all eight at once and returns them when the vector dies, which restarts the idle time
    // of each; single checkouts could keep meeting the same connection.
    auto use_all = [&] {
        std::vector<DbConn> all;
        for (size_t i = 0; i < kPoolMaxConnections; ++i)
            all.push_back(must(pool_checkout(pool), "checkout"));
    };
    // Used every 500 s, so never idle for long; only their age grows.
    for (int i = 0; i < 3; ++i) {
        // Three rounds make 1500 s of age, below the 1800 s limit, with no connection idle for as
        // much as 600 s.
        clock.advance(500s);
        use_all();
    }
    uint64_t runs = pool.state().reaper_runs;
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= runs + 2; }));
    EXPECT_EQ(pool.state().closed_total, 0u);

    DbConn held = must(pool_checkout(pool), "checkout");
    const uint64_t old_serial = held.serial();
    // The others have now been idle for 300 s, half the idle limit, so age is what closes them.
    clock.advance(300s);  // 1800 s old
    ASSERT_TRUE(eventually([&] { return pool.state().closed_total == kPoolMaxConnections - 1; }));
    ASSERT_TRUE(eventually([&] { return pool.state().idle == kPoolMaxConnections - 1; }));
    EXPECT_EQ(pool.state().connections, kPoolMaxConnections);

    // Returned past its lifetime, the last old one goes at the next run.
    { DbConn gone = std::move(held); }
    ASSERT_TRUE(eventually([&] { return pool.state().closed_total == kPoolMaxConnections; }));
    ASSERT_TRUE(eventually([&] { return pool.state().idle == kPoolMaxConnections; }));
    std::vector<DbConn> all;
    for (size_t i = 0; i < kPoolMaxConnections; ++i) {
        all.push_back(must(pool_checkout(pool), "checkout"));
        // Holding all eight and finding none with the old serial shows that the expired connection
        // was replaced and not handed out again.
        EXPECT_NE(all.back().serial(), old_serial);
    }
}
