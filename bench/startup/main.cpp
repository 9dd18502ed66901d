// Start-up time against the stored history: the built program (build/bin/tarnvik, beside
// this benchmark) starts on the offscreen platform with TARNVIK_EXIT_AFTER_SHOW=1, so a
// run lasts from exec to the first shown window and its close. One data folder holds
// 1,000 sessions of 20 messages each, written through the database functions; the other
// is empty. Every run gets a fresh home (a copy of the prepared database, empty config),
// the runs of both kinds alternate, and the medians are compared.
// `--runs N` sets the runs per kind (default 7).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/sqlite/sqlite.hpp"
#include "envstore/envstore.hpp"

namespace fs = std::filesystem;
using namespace tarnvik;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kSessions = 1000;
constexpr int kMessagesPerSession = 20;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
    std::exit(1);
}

// 1,000 sessions × 20 messages, alternating prompt and answer, through the program's own
// insert functions (one transaction per session keeps the writing itself short).
void write_history(const fs::path& db_path) {
    auto pool = db::DbPool::builder(db_path).build();
    if (!pool) die("pool: " + pool.error().display());
    auto conn = db::pool_checkout(*pool);
    if (!conn) die("checkout: " + conn.error().display());
    if (auto st = db::open_database(*conn); !st) die("open_database: " + st.error().display());
    for (int s = 0; s < kSessions; ++s) {
        auto tx = db::sqlite::Transaction::begin(raw_connection(*conn));
        if (!tx) die("begin: " + tx.error().message);
        auto session = db::insert_session(*conn, fmt::format("conversa {}", s), "conclave");
        if (!session) die("session: " + session.error().display());
        for (int m = 0; m < kMessagesPerSession; ++m) {
            const bool user = m % 2 == 0;
            auto id = db::insert_message(
                *conn, *session, user ? "user" : "advisor",
                user ? std::nullopt : std::optional<std::string_view>("openai"),
                fmt::format("mensagem {} da conversa {}: {}", m, s, std::string(160, 'x')));
            if (!id) die("message: " + id.error().display());
        }
        if (auto c = tx->commit(); !c) die("commit: " + c.error().message);
    }
    if (auto st = raw_connection(*conn).exec_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !st)
        die("checkpoint: " + st.error().message);
}

struct Home {
    fs::path root;
    fs::path data() const { return root / "data"; }
    fs::path db() const { return data() / "tarnvik-ruvuze/tarnvik.sqlite"; }
};

Home fresh_home(const fs::path& base, int n, const fs::path* history) {
    Home h{base / fmt::format("home-{}", n)};
    for (const char* d : {"data/tarnvik-ruvuze", "config", "home", "run"})
        fs::create_directories(h.root / d);
    fs::permissions(h.root / "run", fs::perms::owner_all);
    if (history != nullptr) fs::copy_file(*history, h.db());
    return h;
}

// Milliseconds from exec to the program's exit after its window was shown.
double run_once(const fs::path& program, const Home& h) {
    std::vector<std::string> env_s = {
        "PATH=" + envstore::get_or_empty("PATH"),
        "HOME=" + (h.root / "home").string(),
        "XDG_DATA_HOME=" + h.data().string(),
        "XDG_CONFIG_HOME=" + (h.root / "config").string(),
        "XDG_RUNTIME_DIR=" + (h.root / "run").string(),
        "QT_QPA_PLATFORM=offscreen",
        "TARNVIK_EXIT_AFTER_SHOW=1",
        "NO_COLOR=1",
        // No secret service: the credential moves have nothing to move either way.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (h.root / "no-bus").string(),
    };
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string prog = program.string();
    std::vector<char*> argv = {prog.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        die("cannot start " + prog);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(fmt::format("{} ended with status {}", prog, status));
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    const fs::path program = fs::canonical("/proc/self/exe").parent_path() / "tarnvik";
    if (!fs::exists(program)) die(program.string() + " is not built");

    char tmpl[] = "/tmp/bench-startup-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
    const fs::path base(tmpl);
    const fs::path history = base / "history.sqlite";
    auto written_at = Clock::now();
    write_history(history);
    const double write_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - written_at).count();

    // One unmeasured run of each kind warms the page cache and the font cache.
    int n = 0;
    (void)run_once(program, fresh_home(base, n++, nullptr));
    (void)run_once(program, fresh_home(base, n++, &history));
    std::vector<double> full, empty;
    for (int i = 0; i < runs; ++i) {
        empty.push_back(run_once(program, fresh_home(base, n++, nullptr)));
        full.push_back(run_once(program, fresh_home(base, n++, &history)));
    }
    std::error_code ec;
    fs::remove_all(base, ec);

    const double full_ms = median(full);
    const double empty_ms = median(empty);
    std::printf("sessions=%d\nmessages=%d\nhistory_write_ms=%.1f\nruns=%d\n", kSessions,
                kSessions * kMessagesPerSession, write_ms, runs);
    std::printf("startup_ms=%.1f\nstartup_empty_ms=%.1f\nstartup_ratio=%.3f\n", full_ms, empty_ms,
                full_ms / empty_ms);
    return 0;
}
