#pragma once
// Helpers for the database tests: a pool on a fresh file in a temp dir, environment
// changes that are undone afterwards, and small query helpers.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::db::testing {

// Sets or unsets variables through the envstore and restores every one on destruction.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                envstore::set(it->first, *it->second);
            } else {
                envstore::unset(it->first);
            }
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        envstore::set(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        envstore::unset(name);
    }

  private:
    void remember(const std::string& name) { saved_.emplace_back(name, envstore::get(name)); }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

template <class T, class E>
T must(Result<T, E> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + std::string(r.error().display()));
    return std::move(r).value();
}

template <class E>
void must_ok(const Result<void, E>& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + std::string(r.error().display()));
}

// The first column of the first row as an integer (0 without a row).
inline int64_t query_int(sqlite::Connection& c, const std::string& sql) {
    auto st = must(c.prepare(sql), sql.c_str());
    bool row = must(st.step(), sql.c_str());
    return row ? st.column_int64(0) : 0;
}

inline std::optional<std::string> query_text(sqlite::Connection& c, const std::string& sql) {
    auto st = must(c.prepare(sql), sql.c_str());
    bool row = must(st.step(), sql.c_str());
    if (!row) return std::nullopt;
    return st.column_optional_text(0);
}

// Every row as "a|b|c" texts.
inline std::vector<std::string> query_rows(sqlite::Connection& c, const std::string& sql) {
    auto st = must(c.prepare(sql), sql.c_str());
    std::vector<std::string> out;
    while (must(st.step(), sql.c_str())) {
        std::string line;
        for (int i = 0; i < st.column_count(); ++i) {
            if (i > 0) line += "|";
            line += st.column_type(i) == sqlite::ColumnType::Null ? "NULL" : st.column_text(i);
        }
        out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> column_names(sqlite::Connection& c, const std::string& table) {
    auto st = must(c.prepare("SELECT name FROM pragma_table_info(?1)"), "table_info");
    must_ok(st.bind_all(table), "bind");
    std::vector<std::string> out;
    while (must(st.step(), "table_info")) out.push_back(st.column_text(0));
    return out;
}

// A bare connection on `path` with the pool's flags and settings, for preparing files.
inline sqlite::Connection raw_connection(const std::filesystem::path& path) {
    auto c = must(sqlite::Connection::open(path, kPoolOpenFlags), "open");
    must_ok(sqlite_connection_init(c), "init");
    return c;
}

// What an operation returned while another program held the database's write lock.
template <class R>
struct LockedRun {
    R result;
    // It had not returned yet when the lock was let go.
    bool waited = false;
};

// Runs `op` on a thread of its own while another connection to the file at `path` holds the
// write lock ("BEGIN EXCLUSIVE", as the sqlite3 shell takes it), and lets the lock go after a
// brief hold: long beside a thread's start, short beside a pooled connection's 5000 ms busy
// wait. An operation that waits for the lock returns only after it is let go.
template <class F>
auto run_while_locked(const std::filesystem::path& path, F&& op) -> LockedRun<decltype(op())> {
    using R = decltype(op());
    auto holder = must(sqlite::Connection::open(path, sqlite::kOpenReadWrite), "lock holder");
    must_ok(holder.exec_batch("BEGIN EXCLUSIVE"), "lock");
    std::optional<R> result;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        result.emplace(op());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool waited = !returned.load();
    must_ok(holder.exec_batch("ROLLBACK"), "unlock");
    worker.join();
    return LockedRun<R>{std::move(*result), waited};
}

class DbTest : public tarnvik::testing::TempDirTest {
  protected:
    std::filesystem::path db_path() const { return tmp / "tarnvik.sqlite"; }

    DbPool make_pool() { return must(DbPool::builder(db_path()).build(), "pool"); }

    // A pool whose database went through open_database, and a connection of it.
    DbConn opened(DbPool& pool) {
        DbConn c = must(pool_checkout(pool), "checkout");
        must_ok(open_database(c), "open_database");
        return c;
    }
};

}  // namespace tarnvik::db::testing
