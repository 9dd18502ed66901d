#pragma once
// The connection pool: 8 SQLite connections kept open on one file, handed out one thread
// at a time. Fixed parameters: 5 s checkout wait (also for the initial connections),
// validation on checkout (an empty statement batch), idle limit 600 s, lifetime 1800 s, a
// reaper every 30 s (first after 30 s) that replaces idle connections past either limit,
// and 3 background threads that open connections and run the reaper. Every new connection
// runs `sqlite_connection_init` (db/raw_connection.hpp) before it is handed out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "db/error.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db {

inline constexpr size_t kPoolMaxConnections = 8;
inline constexpr std::chrono::milliseconds kPoolCheckoutWait{5000};
inline constexpr std::chrono::seconds kPoolIdleLimit{600};
inline constexpr std::chrono::seconds kPoolLifetimeLimit{1800};
inline constexpr std::chrono::seconds kPoolReaperInterval{30};
inline constexpr size_t kPoolWorkerThreads = 3;
// The fixed English prefix of every checkout failure.
inline constexpr const char* kPoolCheckoutFailedPrefix = "sqlite pool checkout failed: ";
inline constexpr const char* kPoolTimedOut = "timed out waiting for connection";

namespace detail {
class PoolShared;
struct PooledConn;
struct RawConnection;
}  // namespace detail

// One connection checked out of the pool; move-only, used by one thread at a time, back
// in the pool when destroyed. A connection returned inside an open transaction is rolled
// back first so it never holds a lock while idle.
class DbConn {
  public:
    DbConn(DbConn&&) noexcept;
    DbConn& operator=(DbConn&&) noexcept;
    DbConn(const DbConn&) = delete;
    DbConn& operator=(const DbConn&) = delete;
    ~DbConn();

    // A number unique to the underlying connection within its pool (tests, diagnostics).
    uint64_t serial() const;

  private:
    friend class detail::PoolShared;
    // The wrapper connection, for the database code only: db/raw_connection.hpp.
    friend struct detail::RawConnection;
    sqlite::Connection& sqlite();
    DbConn(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<detail::PooledConn> conn);
    void give_back();

    std::shared_ptr<detail::PoolShared> pool_;
    std::unique_ptr<detail::PooledConn> conn_;
};

// A snapshot of the pool's bookkeeping (tests, diagnostics).
struct DbPoolState {
    size_t connections = 0;  // open, idle or checked out
    size_t idle = 0;
    uint64_t opened_total = 0;
    uint64_t closed_total = 0;
    uint64_t reaper_runs = 0;
};

class DbPoolBuilder;

// A cloneable handle on one pool; clones share it and it lives while any clone (or a
// checked-out DbConn) does. Checkout and return are safe from any thread.
class DbPool {
  public:
    using Clock = std::chrono::steady_clock;

    // A builder over `path`: build() opens the 8 connections and waits for them.
    static DbPoolBuilder builder(std::filesystem::path path);

    DbPoolState state() const;
    const std::filesystem::path& path() const;

  private:
    friend class DbPoolBuilder;
    friend DbResult<DbConn> pool_checkout(const DbPool& pool);
    explicit DbPool(std::shared_ptr<detail::PoolShared> s) : shared_(std::move(s)) {}
    std::shared_ptr<detail::PoolShared> shared_;
};

class DbPoolBuilder {
  public:
    explicit DbPoolBuilder(std::filesystem::path path) : path_(std::move(path)) {}

    // Test seams; the defaults are the fixed values above. The clock measures connection
    // ages for the idle and lifetime limits; the interval spaces the reaper's runs.
    DbPoolBuilder& clock(std::function<DbPool::Clock::time_point()> now);
    DbPoolBuilder& reaper_interval(std::chrono::milliseconds every);

    // Opens the connections and waits at most 5 s for all 8. On time-out: "timed out
    // waiting for connection", then ": " and the last connection error when there was one.
    DbResult<DbPool> build();

  private:
    std::filesystem::path path_;
    std::function<DbPool::Clock::time_point()> clock_;
    std::chrono::milliseconds reaper_interval_ = kPoolReaperInterval;
};

// A connection from the pool, waiting at most 5 s. Failure: "sqlite pool checkout failed: "
// and the pool's failure text (after a time-out, the time-out text with the last error).
DbResult<DbConn> pool_checkout(const DbPool& pool);

}  // namespace tarnvik::db
