// bench_gui_reads: the panels' list reads and settings calls at scale. Seeds a temp SQLite file
// through the program's pool and schema with 200 sessions of 100 messages, one more session
// of 20,000 (the newest, so the list counts it), 100,000 memories and 20,000 telemetry rows,
// each table in one transaction; then times, through the functions the panels call on the
// GUI thread or as jobs, `--runs` (2,000) calls of each:
//   recent_sessions   load_recent_sessions's job and its message applied (the history list,
//                     its counts of messages);
//   usage_ledger      load_usage_ledger's job and its message applied (the newest telemetry
//                     rows);
//   model_setting     write_panel_setting (the chosen model's path, one row written, as
//                     the choice's job writes it);
//   engine_setting    find_engine_in (the engine setting read, then the engine looked up);
// each as median, p99 and max in ms. Ends with the seeded counts and the load average.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "db/transaction.hpp"
#include "db/zuvezas/store.hpp"
#include "telemetry/event/telemetry_event.hpp"
#include "ui/screens/panels/image_lab.hpp"
#include "ui/screens/panels/panels.hpp"

namespace {

using namespace tarnvik;
using Clock = std::chrono::steady_clock;
namespace z = db::zuvezas;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_gui_reads: %s\n", what.c_str());
    std::exit(1);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

template <class F>
void time_runs(const char* name, size_t runs, F&& call) {
    std::vector<double> ms;
    ms.reserve(runs);
    for (size_t i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        call(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::printf("%s_median_ms %.4f\n%s_p99_ms %.4f\n%s_max_ms %.4f\n", name, percentile(ms, 0.5),
                name, percentile(ms, 0.99), name, percentile(ms, 1.0));
}

void seed_session(db::DbConn& conn, size_t messages) {
    auto id = db::insert_session(conn, "sessão de bancada", "chat");
    if (!id) die("session");
    const std::string body(200, 'x');
    for (size_t i = 0; i < messages; ++i) {
        const bool user = i % 2 == 0;
        auto m = db::insert_message(conn, *id, user ? "user" : "advisor",
                                    user ? std::nullopt : std::optional<std::string_view>("m"),
                                    (user ? "pergunta " : "resposta ") + std::to_string(i) + body);
        if (!m) die("message");
    }
}

template <class F>
void in_one_transaction(db::DbConn& conn, F&& write) {
    auto done = db::in_transaction(conn, [&]() -> db::DbResult<int> {
        write();
        return 0;
    });
    if (!done) die("transaction");
}

void seed(db::DbConn& conn, size_t sessions, size_t per_session, size_t long_session,
          size_t memories, size_t telemetry) {
    in_one_transaction(conn, [&] {
        for (size_t i = 0; i < sessions; ++i) seed_session(conn, per_session);
    });
    in_one_transaction(conn, [&] { seed_session(conn, long_session); });
    auto& c = db::raw_connection(conn);
    in_one_transaction(conn, [&] {
        for (size_t k = 0; k < memories; ++k) {
            const std::string session = "bench-memories-" + std::to_string(k / 500);
            if (k % 500 == 0 &&
                !c.execute("INSERT OR IGNORE INTO sessions (id, title, session_type, "
                           "created_at) VALUES (?1, 'memórias', 'chat', 0)",
                           session)) {
                die("memory session");
            }
            const std::string id = session + "-memory-" + std::to_string(k);
            if (!z::insert_memory_chunk(c, id, session, static_cast<int64_t>(k),
                                        "O operador prefere a nota " + std::to_string(k) +
                                            " escrita em português claro."))
                die("memory");
            if (!z::upsert_memory_metadata(c, id, z::MemoryKind::Fact, "user", 0.9,
                                           z::TrustTier::Operator, std::nullopt, std::nullopt,
                                           std::nullopt, 0))
                die("memory metadata");
        }
    });
    in_one_transaction(conn, [&] {
        for (size_t i = 0; i < telemetry; ++i) {
            const auto e = telemetry::event::new_telemetry_event(
                "cost", "modelo-" + std::to_string(i % 7), static_cast<int32_t>(100 + i % 900),
                R"({"in":120,"out":480})", "chat.turn", std::nullopt);
            if (!db::insert_telemetry_event(conn, e)) die("telemetry");
        }
    });
}

// A list read as the window runs it: the job (here, on this thread) then its message applied.
void load_and_apply(ui::panels::PanelsState& s, ui::panels::PanelsTask task) {
    for (auto& job : task.jobs()) {
        auto m = job.run();
        if (!m) die("list read");
        (void)ui::panels::panels_update(s, std::move(*m)).task;
    }
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

}  // namespace

int main(int argc, char** argv) {
    size_t runs = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::strtoul(argv[i + 1], nullptr, 10);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_gui_reads_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto pool = db::DbPool::builder(dir / "tarnvik.db").build();
    if (!pool) die("pool");
    {
        auto conn = db::pool_checkout(*pool);
        if (!conn || !db::open_database(*conn)) die("open");
        const auto t = Clock::now();
        seed(*conn, 200, 100, 20000, 100000, 20000);
        std::printf("seed_s %.1f\n", std::chrono::duration<double>(Clock::now() - t).count());
    }

    ui::panels::PanelsState s;
    s.pool = *pool;
    // The first call of each prepares its statement; the runs time the steady state.
    load_and_apply(s, ui::panels::load_recent_sessions(s));
    load_and_apply(s, ui::panels::load_usage_ledger(s));
    time_runs("recent_sessions", runs,
              [&](size_t) { load_and_apply(s, ui::panels::load_recent_sessions(s)); });
    time_runs("usage_ledger", runs,
              [&](size_t) { load_and_apply(s, ui::panels::load_usage_ledger(s)); });
    time_runs("model_setting", runs, [&](size_t i) {
        if (ui::panels::write_panel_setting(*s.pool, "gguf_model",
                                            "/modelos/modelo-" + std::to_string(i) + ".gguf"))
            die("setting write");
    });
    time_runs("engine_setting", runs, [&](size_t) { (void)ui::panels::find_engine_in(s.pool); });

    {
        auto conn = db::pool_checkout(*pool);
        if (!conn) die("checkout");
        auto& c = db::raw_connection(*conn);
        auto count = [&](const char* sql) {
            auto st = c.prepare(sql);
            if (!st) die("count");
            auto row = st->step();
            if (!row || !*row) die("count");
            return st->column_int64(0);
        };
        std::printf("messages %lld\nmemories %lld\ntelemetry_rows %lld\n",
                    static_cast<long long>(count("SELECT COUNT(*) FROM messages")),
                    static_cast<long long>(count("SELECT COUNT(*) FROM zuveza_memories")),
                    static_cast<long long>(count("SELECT COUNT(*) FROM telemetry_events")));
    }
    std::printf("recent_sessions_rows %zu\nusage_rows %zu\nruns %zu\nloadavg_1m %s\n",
                s.recent_sessions.size(), s.usage_rows.size(), runs, load_average().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
