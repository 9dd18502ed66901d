#include "db/pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/gui_guard.hpp"

namespace tarnvik::db {

using Clock = DbPool::Clock;

namespace {

constexpr int kConnectionBusyTimeoutMs = 5000;
// What a statement on the window's thread waits on another connection's lock: a short
// single-row statement there fails as busy instead of freezing the window for 5 s.
constexpr int kGuiBusyTimeoutMs = 100;

constexpr const char* kConnectionInit =
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA trusted_schema = OFF;\n"
    "PRAGMA secure_delete = ON;\n"
    "PRAGMA temp_store = MEMORY;\n"
    "PRAGMA busy_timeout = 5000;";

// The same batch for a library whose FTS5 tables are not innocuous (see the header).
constexpr const char* kConnectionInitTrustedSchema =
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA trusted_schema = ON;\n"
    "PRAGMA secure_delete = ON;\n"
    "PRAGMA temp_store = MEMORY;\n"
    "PRAGMA busy_timeout = 5000;";

constexpr const char* kProbeSetup =
    "PRAGMA trusted_schema = OFF;\n"
    "CREATE TABLE probe_rows (content TEXT);\n"
    "CREATE VIRTUAL TABLE probe_fts USING fts5(content, content='probe_rows', "
    "content_rowid='rowid');\n"
    "CREATE TRIGGER probe_rows_insert AFTER INSERT ON probe_rows BEGIN\n"
    "  INSERT INTO probe_fts(rowid, content) VALUES (new.rowid, new.content);\n"
    "END;";
constexpr const char* kProbeInsert = "INSERT INTO probe_rows (content) VALUES ('probe')";

bool probe_fts5_needs_trusted_schema() {
    auto conn =
        sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate |
                                                 sqlite::kOpenMemory | sqlite::kOpenNoMutex);
    if (!conn) return false;
    // Without FTS5 at all the schema step reports the missing module itself.
    if (!conn->exec_batch(kProbeSetup)) return false;
    auto r = conn->exec_batch(kProbeInsert);
    if (r) return false;
    bool unsafe = r.error().message.find("unsafe use of virtual table") != std::string::npos;
    if (unsafe) {
        log::info(log::targets::kDb,
                  "SQLite não marca tabelas FTS5 como inócuas; trusted_schema fica ligado",
                  {log::text("sqlite", sqlite::library_version())});
    }
    return unsafe;
}

// Failures that another attempt a moment later cannot mend: the file is refused, is no
// database, or the folder does not let SQLite write. Busy and I/O errors may pass.
bool is_permanent_open_failure(const sqlite::SqliteError& e) {
    switch (e.code) {
        case sqlite::kCantOpen:
        case sqlite::kNotADb:
        case sqlite::kCorrupt:
        case sqlite::kReadOnly:
        case sqlite::kPerm:
        case sqlite::kAuth:
            return true;
        default:
            return false;
    }
}

// The folder of `path` with its symbolic links resolved, and the file name as given:
// SQLite's no-follow open refuses a link anywhere in the path, while only the file itself
// must not be one (a data folder on another disk is usually reached through a link).
std::filesystem::path with_resolved_folder(const std::filesystem::path& path) {
    if (!path.has_filename()) return path;
    std::error_code ec;
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec) return path;  // the open then reports what is wrong with it
    return real / path.filename();
}

}  // namespace

bool sqlite_needs_trusted_schema_for_fts5() {
    static const bool needs = probe_fts5_needs_trusted_schema();
    return needs;
}

sqlite::SqlStatus sqlite_connection_init(sqlite::Connection& conn) {
    return conn.exec_batch(sqlite_needs_trusted_schema_for_fts5() ? kConnectionInitTrustedSchema
                                                                  : kConnectionInit);
}

namespace detail {

struct PooledConn {
    sqlite::Connection conn;
    Clock::time_point birth;
    Clock::time_point idle_since;
    uint64_t serial = 0;
    bool short_busy_wait = false;  // checked out on the GUI thread
};

class PoolShared {
  public:
    PoolShared(std::filesystem::path path, std::function<Clock::time_point()> clock,
               std::chrono::milliseconds reaper_interval)
        : path_(std::move(path)),
          open_path_(with_resolved_folder(path_)),
          clock_(std::move(clock)),
          reaper_interval_(reaper_interval) {}

    ~PoolShared() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        conn_cv_.notify_all();
        for (auto& t : workers_) {
            if (t.joinable()) t.join();
        }
        idle_.clear();
    }

    void start() {
        std::lock_guard lock(mu_);
        next_reap_ = Clock::now() + reaper_interval_;
        schedule_opens_locked();
        for (size_t i = 0; i < kPoolWorkerThreads; ++i)
            workers_.emplace_back([this] { worker_loop(); });
    }

    DbStatus wait_initial() {
        std::unique_lock lock(mu_);
        bool ok = conn_cv_.wait_until(lock, Clock::now() + kPoolCheckoutWait, [&] {
            return num_conns_ >= kPoolMaxConnections || permanent_error_.has_value();
        });
        if (permanent_error_) return Err(DbError::pool(*permanent_error_));
        if (!ok) return Err(DbError::pool(timed_out_text_locked()));
        return {};
    }

    DbResult<DbConn> checkout(const std::shared_ptr<PoolShared>& self) {
        // The window's thread never waits for a connection: with none idle it fails at once
        // (the same time-out text), where a pool thread would wait up to 5 s.
        const auto deadline =
            runtime::in_gui_section() ? Clock::now() : Clock::now() + kPoolCheckoutWait;
        std::unique_lock lock(mu_);
        bool retried = false;
        while (true) {
            if (!idle_.empty()) {
                std::unique_ptr<PooledConn> pc = std::move(idle_.back());
                idle_.pop_back();
                lock.unlock();
                auto valid = pc->conn.exec_batch("");
                if (valid) {
                    if (runtime::in_gui_section()) {
                        pc->conn.set_busy_timeout(kGuiBusyTimeoutMs);
                        pc->short_busy_wait = true;
                    }
                    return DbConn(self, std::move(pc));
                }
                std::string msg = valid.error().display();
                log::error(log::targets::kDb, "conexão SQLite inválida descartada",
                           {log::text("error", msg)});
                pc.reset();
                lock.lock();
                --num_conns_;
                ++closed_total_;
                last_error_ = msg;
                schedule_opens_locked();
                continue;
            }
            if (permanent_error_) {
                // One fresh round of opens per caller: the cause may have been mended since.
                if (retried) {
                    return Err(
                        DbError::pool(std::string(kPoolCheckoutFailedPrefix) + *permanent_error_));
                }
                permanent_error_.reset();
                retried = true;
            }
            schedule_opens_locked();
            if (Clock::now() >= deadline) {
                return Err(DbError::pool(std::string(kPoolCheckoutFailedPrefix) +
                                         timed_out_text_locked()));
            }
            conn_cv_.wait_until(lock, deadline);
        }
    }

    void give_back(std::unique_ptr<PooledConn> pc) {
        if (pc->short_busy_wait) {
            pc->conn.set_busy_timeout(kConnectionBusyTimeoutMs);
            pc->short_busy_wait = false;
        }
        if (pc->conn.in_transaction()) {
            log::warn(log::targets::kDb,
                      "conexão devolvida com transação aberta; transação desfeita");
            if (!pc->conn.exec_batch("ROLLBACK")) pc.reset();
        }
        std::unique_ptr<PooledConn> drop;
        {
            std::lock_guard lock(mu_);
            if (!pc) {
                --num_conns_;
                ++closed_total_;
                schedule_opens_locked();
            } else if (stopping_) {
                drop = std::move(pc);
            } else {
                pc->idle_since = age_now();
                idle_.push_back(std::move(pc));
            }
        }
        conn_cv_.notify_one();
    }

    DbPoolState state() {
        std::lock_guard lock(mu_);
        return DbPoolState{num_conns_, idle_.size(), opened_total_, closed_total_, reaper_runs_};
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    struct OpenTask {
        Clock::time_point due;
        std::chrono::milliseconds delay{0};
    };

    Clock::time_point age_now() const { return clock_ ? clock_() : Clock::now(); }

    std::string timed_out_text_locked() const {
        std::string out = kPoolTimedOut;
        if (last_error_) out += ": " + *last_error_;
        return out;
    }

    // Queues opens until open plus pending connections reach the maximum.
    void schedule_opens_locked() {
        bool added = false;
        while (num_conns_ + pending_ < kPoolMaxConnections) {
            open_tasks_.push_back(OpenTask{Clock::now(), std::chrono::milliseconds(0)});
            ++pending_;
            added = true;
        }
        if (added) work_cv_.notify_all();
    }

    void worker_loop() {
        std::unique_lock lock(mu_);
        while (!stopping_) {
            const auto now = Clock::now();
            auto first = std::min_element(
                open_tasks_.begin(), open_tasks_.end(),
                [](const OpenTask& a, const OpenTask& b) { return a.due < b.due; });
            if (first != open_tasks_.end() && first->due <= now) {
                OpenTask task = *first;
                open_tasks_.erase(first);
                lock.unlock();
                run_open(task);
                lock.lock();
                continue;
            }
            if (now >= next_reap_) {
                next_reap_ += reaper_interval_;
                if (next_reap_ <= now) next_reap_ = now + reaper_interval_;
                lock.unlock();
                reap();
                lock.lock();
                continue;
            }
            auto wake = next_reap_;
            if (first != open_tasks_.end()) wake = std::min(wake, first->due);
            work_cv_.wait_until(lock, wake);
        }
    }

    void run_open(OpenTask task) {
        auto opened = sqlite::Connection::open(open_path_, kPoolOpenFlags);
        std::optional<sqlite::SqliteError> failure;
        if (!opened) {
            failure = opened.error();
        } else {
            // The first statement of a connection reads the file; while another connection
            // recovers the write-ahead log it meets a lock. The settings batch sets the
            // same wait, but only after its first statements have already run.
            opened->set_busy_timeout(kConnectionBusyTimeoutMs);
            if (auto init = sqlite_connection_init(*opened); !init) failure = init.error();
        }
        if (failure && is_permanent_open_failure(*failure)) {
            fail_permanently(*failure);
            return;
        }
        if (failure) {
            log::error(log::targets::kDb, "falha ao abrir conexão SQLite",
                       {log::text("error", failure->display())});
            // Retry later with a growing pause, as long as the pool lives.
            auto delay = std::max(task.delay, std::chrono::milliseconds(200));
            delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            kPoolCheckoutWait / 2));
            std::lock_guard lock(mu_);
            last_error_ = failure->display();
            if (stopping_) {
                --pending_;
                return;
            }
            open_tasks_.push_back(OpenTask{Clock::now() + delay, delay});
            return;
        }
        auto pc = std::make_unique<PooledConn>();
        pc->conn = std::move(*opened);
        std::unique_ptr<PooledConn> drop;
        {
            std::lock_guard lock(mu_);
            --pending_;
            if (stopping_) {
                drop = std::move(pc);
            } else {
                pc->birth = age_now();
                pc->idle_since = pc->birth;
                pc->serial = next_serial_++;
                ++num_conns_;
                ++opened_total_;
                last_error_.reset();
                permanent_error_.reset();
                idle_.push_back(std::move(pc));
            }
        }
        conn_cv_.notify_all();
    }

    // No retries: the queued opens go, waiters learn the cause at once, and the failure is
    // logged once per round of opens.
    void fail_permanently(const sqlite::SqliteError& failure) {
        bool first;
        {
            std::lock_guard lock(mu_);
            --pending_;
            pending_ -= open_tasks_.size();
            open_tasks_.clear();
            first = !permanent_error_.has_value();
            permanent_error_ = failure.display();
            last_error_ = failure.display();
        }
        if (first) {
            log::error(log::targets::kDb, "falha ao abrir conexão SQLite",
                       {log::text("error", failure.display())});
        }
        conn_cv_.notify_all();
    }

    void reap() {
        std::vector<std::unique_ptr<PooledConn>> old;
        {
            std::lock_guard lock(mu_);
            const auto now = age_now();
            std::vector<std::unique_ptr<PooledConn>> keep;
            for (auto& pc : idle_) {
                bool expired =
                    now - pc->birth >= kPoolLifetimeLimit || now - pc->idle_since >= kPoolIdleLimit;
                (expired ? old : keep).push_back(std::move(pc));
            }
            idle_ = std::move(keep);
            num_conns_ -= old.size();
            closed_total_ += old.size();
            ++reaper_runs_;
            schedule_opens_locked();
        }
        old.clear();  // closes them outside the lock
    }

    const std::filesystem::path path_;
    const std::filesystem::path open_path_;
    const std::function<Clock::time_point()> clock_;
    const std::chrono::milliseconds reaper_interval_;

    std::mutex mu_;
    std::condition_variable conn_cv_;                // a connection became idle
    std::condition_variable work_cv_;                // work for the background threads, or stop
    std::vector<std::unique_ptr<PooledConn>> idle_;  // most recently returned last
    std::vector<OpenTask> open_tasks_;
    size_t num_conns_ = 0;
    size_t pending_ = 0;  // opens queued or running
    std::optional<std::string> last_error_;
    // Set by a failure that retrying cannot mend, until a later open succeeds.
    std::optional<std::string> permanent_error_;
    bool stopping_ = false;
    Clock::time_point next_reap_{};
    uint64_t next_serial_ = 1;
    uint64_t opened_total_ = 0;
    uint64_t closed_total_ = 0;
    uint64_t reaper_runs_ = 0;
    std::vector<std::thread> workers_;
};

}  // namespace detail

// --- DbConn ------------------------------------------------------------------------------

DbConn::DbConn(std::shared_ptr<detail::PoolShared> pool, std::unique_ptr<detail::PooledConn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

DbConn::DbConn(DbConn&& o) noexcept = default;

DbConn& DbConn::operator=(DbConn&& o) noexcept {
    if (this != &o) {
        give_back();
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
    }
    return *this;
}

DbConn::~DbConn() {
    give_back();
}

void DbConn::give_back() {
    if (pool_ && conn_) pool_->give_back(std::move(conn_));
    conn_.reset();
    pool_.reset();
}

sqlite::Connection& DbConn::sqlite() {
    return conn_->conn;
}

uint64_t DbConn::serial() const {
    return conn_ ? conn_->serial : 0;
}

// --- DbPool ------------------------------------------------------------------------------

DbPoolBuilder DbPool::builder(std::filesystem::path path) {
    return DbPoolBuilder(std::move(path));
}

DbPoolState DbPool::state() const {
    return shared_->state();
}

const std::filesystem::path& DbPool::path() const {
    return shared_->path();
}

DbPoolBuilder& DbPoolBuilder::clock(std::function<DbPool::Clock::time_point()> now) {
    clock_ = std::move(now);
    return *this;
}

DbPoolBuilder& DbPoolBuilder::reaper_interval(std::chrono::milliseconds every) {
    reaper_interval_ = std::max(every, std::chrono::milliseconds(1));
    return *this;
}

DbResult<DbPool> DbPoolBuilder::build() {
    auto shared = std::make_shared<detail::PoolShared>(path_, clock_, reaper_interval_);
    shared->start();
    if (auto st = shared->wait_initial(); !st) return Err(std::move(st).error());
    return DbPool(std::move(shared));
}

DbResult<DbConn> pool_checkout(const DbPool& pool) {
    runtime::check_off_gui("db::pool_checkout");
    return pool.shared_->checkout(pool.shared_);
}

}  // namespace tarnvik::db
