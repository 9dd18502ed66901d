// The connection pool on real files: initial connections, per-connection settings, the
// checkout wait, refusal of a symbolic link, and the reaper under an injected clock.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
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
    return done();
}

}  // namespace

TEST_F(DbTest, BuildOpensEightConnectionsWithTheirSettings) {
    DbPool pool = make_pool();
    EXPECT_EQ(pool.state().connections, kPoolMaxConnections);
    EXPECT_EQ(pool.state().idle, kPoolMaxConnections);
    EXPECT_TRUE(std::filesystem::exists(db_path()));

    const int64_t trusted = sqlite_needs_trusted_schema_for_fts5() ? 1 : 0;
    std::vector<DbConn> held;
    std::set<uint64_t> serials;
    for (size_t i = 0; i < kPoolMaxConnections; ++i) {
        held.push_back(must(pool_checkout(pool), "checkout"));
        auto& c = held.back().sqlite();
        serials.insert(held.back().serial());
        EXPECT_EQ(query_int(c, "PRAGMA synchronous"), 1);  // NORMAL
        EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);
        EXPECT_EQ(query_int(c, "PRAGMA trusted_schema"), trusted);
        EXPECT_EQ(query_int(c, "PRAGMA secure_delete"), 1);
        EXPECT_EQ(query_int(c, "PRAGMA temp_store"), 2);  // MEMORY
        EXPECT_EQ(query_int(c, "PRAGMA busy_timeout"), 5000);
    }
    EXPECT_EQ(serials.size(), kPoolMaxConnections);
    EXPECT_EQ(pool.state().idle, 0u);
    held.clear();
    EXPECT_EQ(pool.state().idle, kPoolMaxConnections);
}

TEST_F(DbTest, NinthCheckoutWaitsForAReturnedConnection) {
    DbPool pool = make_pool();
    std::vector<DbConn> held;
    for (size_t i = 0; i < kPoolMaxConnections; ++i)
        held.push_back(must(pool_checkout(pool), "checkout"));

    std::atomic<bool> finished{false};
    auto ninth = std::async(std::launch::async, [&] {
        auto r = pool_checkout(pool);
        finished = true;
        return r.ok();
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(finished.load()) << "no connection was free";
    held.pop_back();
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
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 30s);
}

TEST_F(DbTest, SymlinkedDatabaseIsRefusedByEveryOpen) {
    tarnvik::testing::write_file(tmp / "real.sqlite", "");
    std::filesystem::create_symlink(tmp / "real.sqlite", db_path());
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {capture});
    auto start = Clock::now();
    auto r = DbPool::builder(db_path()).build();
    auto waited = Clock::now() - start;
    log::uninstall();
    ASSERT_FALSE(r);
    EXPECT_GE(waited, 4900ms);
    EXPECT_EQ(
        r.error().display(),
        "timed out waiting for connection: unable to open database file: " + db_path().string());
    // Each refused open is logged by the pool at error level.
    bool logged = false;
    for (const auto& line : capture->lines()) {
        if (line.find("ERROR") != std::string::npos &&
            line.find("falha ao abrir conexão SQLite") != std::string::npos) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(tarnvik::testing::read_file(tmp / "real.sqlite"), "");
}

TEST_F(DbTest, ConnectionReturnedInsideATransactionIsRolledBack) {
    DbPool pool = make_pool();
    {
        DbConn c = opened(pool);
        must_ok(c.sqlite().exec_batch(
                    "BEGIN; INSERT INTO app_settings (key, value) VALUES ('k', 'v');"),
                "begin");
        ASSERT_TRUE(c.sqlite().in_transaction());
    }
    // Every connection is free again and none holds the write.
    std::vector<DbConn> all;
    for (size_t i = 0; i < kPoolMaxConnections; ++i) {
        all.push_back(must(pool_checkout(pool), "checkout"));
        EXPECT_FALSE(all.back().sqlite().in_transaction());
    }
    EXPECT_EQ(query_int(all.front().sqlite(), "SELECT COUNT(*) FROM app_settings"), 0);
    must(all.back().sqlite().execute("INSERT INTO app_settings (key, value) VALUES ('k2', 'v')"),
         "write");
}

TEST_F(DbTest, ClonesShareThePoolAndKeepItAlive) {
    std::optional<DbPool> first(make_pool());
    DbPool second = *first;
    DbConn held = must(pool_checkout(*first), "checkout");
    EXPECT_EQ(second.state().idle, kPoolMaxConnections - 1);
    first.reset();
    DbConn another = must(pool_checkout(second), "checkout");
    EXPECT_NE(another.serial(), held.serial());
}

TEST_F(DbTest, ConcurrentWritersShareTheFile) {
    DbPool pool = make_pool();
    { DbConn c = opened(pool); }
    constexpr int kThreads = 8, kRows = 40;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                auto c = pool_checkout(pool);
                if (!c) {
                    ++failures;
                    continue;
                }
                auto r =
                    c->sqlite().execute("INSERT INTO app_settings (key, value) VALUES (?1, 'v')",
                                        std::to_string(t) + "-" + std::to_string(i));
                if (!r) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    DbConn c = must(pool_checkout(pool), "checkout");
    EXPECT_EQ(query_int(c.sqlite(), "SELECT COUNT(*) FROM app_settings"), kThreads * kRows);
}

namespace {
// A clock the test moves forward by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> offset_s = std::make_shared<std::atomic<int64_t>>(0);
    Clock::time_point base = Clock::now();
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
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= 2; }));

    clock.advance(599s);
    uint64_t runs = pool.state().reaper_runs;
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= runs + 3; }));
    EXPECT_EQ(pool.state().opened_total, kPoolMaxConnections);
    EXPECT_EQ(pool.state().closed_total, 0u);

    // Idle for 600 s: each idle connection is closed and a new one opened in its place;
    // a checked-out one is left alone.
    DbConn held = must(pool_checkout(pool), "checkout");
    clock.advance(1s);
    ASSERT_TRUE(
        eventually([&] { return pool.state().opened_total == 2 * kPoolMaxConnections - 1; }));
    EXPECT_EQ(pool.state().closed_total, kPoolMaxConnections - 1);
    ASSERT_TRUE(eventually([&] { return pool.state().idle == kPoolMaxConnections - 1; }));
    EXPECT_EQ(pool.state().connections, kPoolMaxConnections);
    EXPECT_TRUE(held.sqlite().exec_batch("SELECT 1").ok());
}

TEST_F(DbTest, ReaperReplacesConnectionsOlderThanThirtyMinutes) {
    ManualClock clock;
    DbPool pool =
        must(DbPool::builder(db_path()).clock(clock.fn()).reaper_interval(20ms).build(), "pool");
    auto use_all = [&] {
        std::vector<DbConn> all;
        for (size_t i = 0; i < kPoolMaxConnections; ++i)
            all.push_back(must(pool_checkout(pool), "checkout"));
    };
    // Used every 500 s, so never idle for long; only their age grows.
    for (int i = 0; i < 3; ++i) {
        clock.advance(500s);
        use_all();
    }
    uint64_t runs = pool.state().reaper_runs;
    ASSERT_TRUE(eventually([&] { return pool.state().reaper_runs >= runs + 2; }));
    EXPECT_EQ(pool.state().closed_total, 0u);

    DbConn held = must(pool_checkout(pool), "checkout");
    const uint64_t old_serial = held.serial();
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
        EXPECT_NE(all.back().serial(), old_serial);
    }
}
