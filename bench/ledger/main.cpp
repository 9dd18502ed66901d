// The ledger's event chain on a real WAL file with the pool's connection settings:
// appending through `append_external_event` against plain INSERTs of the same rows into a
// copy of the table without triggers (one transaction each), and verifying a chain with
// `load_event_chain` against the same ordered read without checks.
//
//   bench_ledger [EVENTS]      (default 10000; the short chain is a tenth of it)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sqlite/sqlite.hpp"

namespace {
using namespace tarnvik;
using namespace tarnvik::db;
using Clock = std::chrono::steady_clock;

// Columns stand in the same order as in kReadRows and kInsertPlain, so column i of a read row
// binds to parameter i + 1. The primary key and the two UNIQUE rules make SQLite maintain three
// indexes, so a plain insert still pays for index upkeep.
constexpr const char* kPlainTable =
    "CREATE TABLE bench_events_plain (event_id TEXT PRIMARY KEY, task_id TEXT NOT NULL, "
    "schema_version INTEGER "
    "NOT NULL, sequence INTEGER NOT NULL, previous_hash TEXT, event_hash TEXT NOT NULL UNIQUE, "
    "event_type TEXT NOT "
    "NULL, actor TEXT NOT NULL, payload_json TEXT NOT NULL, created_at INTEGER NOT NULL, UNIQUE "
    "(task_id, sequence))";
// The order by sequence matters to the copy loop, which skips the first two rows as the ones
// written at creation.
constexpr const char* kReadRows =
    "SELECT event_id, task_id, schema_version, sequence, previous_hash, event_hash, event_type, "
    "actor, payload_json, "
    "created_at FROM agentic_orchestration_events WHERE task_id = ?1 ORDER BY sequence ASC";
constexpr const char* kInsertPlain =
    "INSERT INTO bench_events_plain (event_id, task_id, schema_version, sequence, previous_hash, "
    "event_hash, "
    "event_type, actor, payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Being noreturn, it lets callers use a result straight after the failed case. std::exit does not
// unwind main, so the temp folder stays on disk after a failure.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_ledger: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Apart from the id the contract is fixed, so the long and the short chain start from the same
// kind of task.
agentic::TaskContract make_contract(const std::string& id) {
    agentic::TaskConstraints k;
    k.allowed_models = {"brain-a"};
    k.allowed_capabilities = {"zuveza.trust_aware_recall", "council.advisory"};
    k.max_cost_usd = 25.0;
    k.max_duration_ms = 600000;
    k.max_model_calls = 16;
    k.max_steps = 20;
    k.max_depth = 8;
    k.max_parallelism = 4;
    k.privacy_mode = agentic::PrivacyMode::ApprovedProviders;
    auto c = agentic::new_task_contract(id, std::nullopt, "Escolher o banco de dados",
                                        agentic::TaskClass::Decision, agentic::RiskLevel::Medium,
                                        {"Relatório preserva dissent"}, k,
                                        {agentic::EvidenceKind::CouncilTrace});
    if (!c) die(c.error().display());
    return std::move(c).value();
}

// The plan is derived from the contract, and create_task takes both, so the order is fixed. It has
// to run before append_to for the same id.
void create(sqlite::Connection& c, const std::string& id) {
    auto k = make_contract(id);
    auto plan = agentic::plan_with_capability_registry(k);
    if (!plan) die(plan.error().display());
    if (auto r = agentic::create_task(c, k, *plan); !r) die(r.error().display());
}

// Appends until the chain holds `total` events (creation wrote two); returns the seconds.
double append_to(sqlite::Connection& c, const std::string& id, size_t total) {
    const auto t0 = Clock::now();
    // Starting at 2 accounts for the events of creation: a total of 10000 means 9998 appends, the
    // same count main divides by the time.
    for (size_t i = 2; i < total; ++i) {
        // The payload is built inside the timed loop, so its cost is part of the append figure.
        nlohmann::json payload = {
            {"evidence_id", fmt::format("ev-{}", i)}, {"sequence_hint", i}, {"verified", true}};
        auto r =
            agentic::append_external_event(c, id, agentic::OrchestrationEventKind::EvidenceAttached,
                                           "council", std::move(payload));
        if (!r) die(r.error().display());
    }
    return ms_since(t0) / 1000.0;
}

// The minimum drops runs slowed by other work on the machine. 1e300 is larger than any real time,
// so the first run replaces it; with runs at 0 it would be returned as it is.
double best_of(int runs, auto&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}
}  // namespace

int main(int argc, char** argv) {
    // strtoull gives 0 for text that is not a number, and the minimum below then refuses it.
    const size_t events =
        argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 10000;
    if (events < 100) die("EVENTS must be at least 100");
    // The factor of ten comes back in the linearity figure. At the minimum of 100 the short chain
    // has 10 events, 8 of them appended.
    const size_t short_events = events / 10;

    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/bench-ledger-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) die("cannot make a temp dir");
    const std::filesystem::path dir = dir_template;
    const auto path = dir / "ledger.sqlite";
    {
        auto opened = sqlite::Connection::open(path, kPoolOpenFlags);
        if (!opened) die(opened.error().display());
        sqlite::Connection c = std::move(opened).value();
        // The file is new and this program itself creates only the plain table, so both setup
        // calls must come before create().
        if (auto r = sqlite_connection_init(c); !r) die(r.error().display());
        if (auto r = open_database(c); !r) die(r.error().display());

        create(c, "bench-long");
        create(c, "bench-short");
        // Only the long chain's appends are timed; the short one exists for the verification
        // figures.
        const double append_s = append_to(c, "bench-long", events);
        append_to(c, "bench-short", short_events);
        const double appended = static_cast<double>(events - 2);

        // The same rows, one transaction each, into a table without triggers.
        if (auto r = c.exec_batch(kPlainTable); !r) die(r.error().display());
        double plain_s = 0;
        {
            // All rows are read into `copy` before the clock starts, so the plain figure covers
            // writing alone.
            auto rows = c.prepare(kReadRows);
            if (!rows) die(rows.error().display());
            (void)rows->bind_all(std::string("bench-long"));
            auto ins = c.prepare(kInsertPlain);
            if (!ins) die(ins.error().display());
            std::vector<std::array<std::string, 10>> copy;
            while (true) {
                auto row = rows->step();
                if (!row) die(row.error().display());
                if (!*row) break;
                std::array<std::string, 10> v;
                // Every column is taken as text, which lets one array type hold a row; the integer
                // columns are converted back when bound.
                for (int i = 0; i < 10; ++i) v[static_cast<size_t>(i)] = rows->column_text(i);
                copy.push_back(std::move(v));
            }
            const auto t0 = Clock::now();
            // Skipping two rows leaves events - 2 inserts, as many as append_to made, so both
            // rates share one numerator.
            for (size_t r = 2; r < copy.size(); ++r) {
                const auto& v = copy[r];
                // A transaction for each row makes every insert pay for its own commit. Grouping
                // the rows would spread that cost and the ratio to the appends would lose its
                // meaning.
                if (auto b = c.exec_batch("BEGIN DEFERRED"); !b) die(b.error().display());
                (void)ins->reset();
                // Positions 2, 3 and 9 are schema_version, sequence and created_at, the INTEGER
                // columns of the table.
                auto bind = ins->bind_all(v[0], v[1], std::stoll(v[2]), std::stoll(v[3]), v[4],
                                          v[5], v[6], v[7], v[8], std::stoll(v[9]));
                if (!bind) die(bind.error().display());
                if (auto run = ins->run(); !run) die(run.error().display());
                if (auto cm = c.exec_batch("COMMIT"); !cm) die(cm.error().display());
            }
            plain_s = ms_since(t0) / 1000.0;
        }

        // A chain that fails to load ends the program, so a time is reported only for chains that
        // were accepted.
        auto verify = [&](const char* id) {
            const auto t0 = Clock::now();
            if (auto r = agentic::load_event_chain(c, id); !r) die(r.error().display());
            return ms_since(t0);
        };
        const double verify_short = best_of(5, [&] { return verify("bench-short"); });
        const double verify_long = best_of(3, [&] { return verify("bench-long"); });
        // The statement is prepared inside the timed part of each run. This is the floor that
        // verify_long is divided by: the same rows in the same order, without checks.
        const double read_long = best_of(3, [&] {
            const auto t0 = Clock::now();
            auto st = c.prepare(kReadRows);
            if (!st) die(st.error().display());
            (void)st->bind_all(std::string("bench-long"));
            size_t bytes = 0;
            while (true) {
                auto row = st->step();
                if (!row) die(row.error().display());
                if (!*row) break;
                // Adding up the sizes forces every column of every row to be fetched, and the test
                // for zero below catches a query that matched nothing.
                for (int i = 0; i < 10; ++i) bytes += st->column_text(i).size();
            }
            if (bytes == 0) die("nothing read");
            return ms_since(t0);
        });

        const double appends_per_s = appended / append_s;
        const double plain_per_s = appended / plain_s;
        std::printf("events=%zu short_events=%zu file=%s\n", events, short_events, path.c_str());
        std::printf("appends_per_s=%.0f\n", appends_per_s);
        std::printf("plain_inserts_per_s=%.0f\n", plain_per_s);
        // Below 1 means the ledger's append is slower than a plain insert: 2000 against 8000 per
        // second prints 0.250.
        std::printf("append_ratio=%.3f\n", appends_per_s / plain_per_s);
        // The key names fit the default of 10000 events. With another EVENTS value the figures
        // belong to chains of events / 10 and events.
        std::printf("verify_1k_ms=%.3f\n", verify_short);
        std::printf("verify_10k_ms=%.3f\n", verify_long);
        std::printf("read_10k_ms=%.3f\n", read_long);
        std::printf("verify_ratio=%.3f\n", verify_long / read_long);
        // 1 means the cost of verifying grows in step with the length: 5 ms for the short chain
        // and 50 ms for the long give 50 / (10 * 5) = 1. Quadratic growth would come out near 10.
        std::printf("linearity=%.3f\n", verify_long / (10.0 * verify_short));
    }
    std::error_code ec;
    // The connection closed with the block above, so its files are no longer open here. The
    // error_code overload keeps a failed cleanup from throwing after the figures are printed.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
