// The Costs screen's rollup on a real telemetry file: the grouped query against a naive
// pass that reads every telemetry row in C++ and prices each cost row on its own, with a
// check that both give every model the same calls, tokens and cost.
//
//   bench_cost_rollup [ROWS]      (default 200000; three in five are cost rows)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/provider_models.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "ui/screens/costs/usage_rollup.hpp"

namespace {
using namespace tarnvik;
namespace sqlite = tarnvik::db::sqlite;
using Clock = std::chrono::steady_clock;

// Exit code 1 means that setup or a query failed; main returns 2 when the two results differ.
// std::exit runs no destructors of locals, so the temp directory stays behind after a failure.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_cost_rollup: %s\n", what.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// 40 model texts: priced ones, two local (free) ones and unpriced ones.
std::vector<std::string> model_names() {
    std::vector<std::string> names = {
        "glm-5.2",         "glm-5-turbo",     "glm-4.7",           "glm-4.7-flash",
        "kimi-k2.7-code",  "claude-fable-5",  "claude-opus-4-8",   "claude-opus-4-7",
        "claude-opus-4-6", "claude-sonnet-5", "claude-sonnet-4-6", "claude-haiku-4-5",
        "nimbrel-local",   "qwen3.gguf",      "gpt-5.6-luna",      "gemini-3.5-flash"};
    // The list above has 16 names, so this adds bench-model-16 to bench-model-39.
    for (int i = static_cast<int>(names.size()); i < 40; ++i)
        names.push_back(fmt::format("bench-model-{:02}", i));
    return names;
}

// Writes all rows in one transaction through one prepared statement. The connection must not
// already be in a transaction, since SQLite refuses a nested BEGIN.
void fill(sqlite::Connection& c, size_t rows) {
    if (auto r = c.exec_batch("BEGIN"); !r.ok()) die(r.error().display());
    auto st = c.prepare(
        "INSERT INTO telemetry_events (id, event_type, model, tokens_used, payload, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) die(st.error().display());
    const auto models = model_names();
    // A fixed seed gives the same rows on each run. It must not be zero: the shifts and xors below
    // would then return zero forever.
    uint64_t seed = 0x2545F4914F6CDD1DULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (size_t i = 0; i < rows; ++i) {
        // Of each five rows, 0, 1 and 2 are cost, 3 is savings and 4 is chat_turn, so 200000 rows
        // hold 120000 cost rows.
        const bool cost = i % 5 < 3;
        const std::string type = cost ? "cost" : (i % 5 == 3 ? "savings" : "chat_turn");
        // Each row draws in a fixed order: model, in, out, payload kind, missing model. Adding or
        // moving a draw changes the rows that follow.
        const auto& model = models[next() % models.size()];
        const int64_t in = static_cast<int64_t>(next() % 4000);
        const int64_t out = static_cast<int64_t>(next() % 1500);
        std::string payload;
        // Half the payloads carry integer counts. The other half cannot be priced by their counts
        // and send naive_rollup to its estimate from tokens_used.
        switch (next() % 4) {
            case 0:
            case 1:
                payload = fmt::format(R"({{"in":{},"out":{}}})", in, out);
                break;
            case 2:
                // The .5 makes "in" a JSON float, which the integer test in naive_rollup turns
                // down, while tokens_used still stores the whole in + out.
                payload = fmt::format(R"({{"in":{}.5,"out":{}}})", in, out);
                break;
            default:
                payload = R"({"note":"estimado"})";
                break;
        }
        // The row before has stepped the statement, and SQLite takes new bindings only after a
        // reset.
        st->clear_bindings();
        (void)st->reset();
        // About one row in fifty stores a NULL model, which the naive pass groups under the dash.
        const bool no_model = next() % 50 == 0;
        // created_at grows by one second per row, so newest first is exactly the reverse of
        // insertion order.
        auto bound = st->bind_all(fmt::format("ev-{}", i), type,
                                  no_model ? std::optional<std::string>() : model, in + out,
                                  payload, static_cast<int64_t>(1700000000 + i));
        if (!bound.ok()) die(bound.error().display());
        if (auto r = st->run(); !r) die(r.error().display());
    }
    if (auto r = c.exec_batch("COMMIT"); !r.ok()) die(r.error().display());
    // Fold the write-ahead log into the file, as the running application does over time.
    if (auto r = c.exec_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r.ok()) die(r.error().display());
}

struct Naive {
    uint64_t events = 0;
    int64_t tokens = 0;
    // Empty when the model has a cost row without a price. main compares this emptiness as well as
    // the amount, so unpriced is not the same as zero.
    std::optional<double> cost;
};

// Every row newest first; each cost row priced by itself.
std::map<std::string, Naive> naive_rollup(sqlite::Connection& c) {
    // Other event types are fetched too and dropped in C++, which is part of the cost being
    // measured. COALESCE gives rows with a NULL model one shared key and counts NULL tokens as 0.
    auto st = c.prepare(
        "SELECT event_type, COALESCE(model, '—'), COALESCE(tokens_used, 0), "
        "COALESCE(payload, '') FROM telemetry_events ORDER BY created_at DESC, rowid DESC");
    if (!st) die(st.error().display());
    std::map<std::string, Naive> out;
    for (;;) {
        auto more = st->step();
        if (!more) die(more.error().display());
        if (!*more) break;
        if (st->column_text(0) != "cost") continue;
        const std::string model = st->column_text(1);
        const int64_t tokens = st->column_int64(2);
        std::optional<double> cost;
        // Without a price the row still adds its call and tokens; only its cost stays empty, and
        // the payload is not parsed.
        if (auto price = ai::model_price_per_mtok(model)) {
            // With exceptions turned off, malformed or empty text gives a discarded value. That is
            // not an object, so fits returns false and the estimate is used.
            auto j = nlohmann::json::parse(st->column_text(3), nullptr, false);
            // Accepts only integers that an int64_t can hold. The parser stores non-negative
            // integers as unsigned, so one above INT64_MAX has to be ruled out before the
            // conversion below.
            auto fits = [&](const char* k) {
                return j.is_object() && j.contains(k) && j[k].is_number_integer() &&
                       (j[k].is_number_unsigned() ? j[k].get<uint64_t>() <= INT64_MAX : true);
            };
            double c0 = 0;
            if (fits("in") && fits("out")) {
                // With prices of 2 and 6 per million, in 1000 and out 500 give 2000 + 3000 = 5000,
                // which the division below turns into 0.005.
                c0 = price->input * static_cast<double>(j["in"].get<int64_t>()) +
                     price->output * static_cast<double>(j["out"].get<int64_t>());
            } else {
                // Without usable counts, half the tokens are priced as input and half as output:
                // at prices 2 and 6, 1500 tokens give 8 * 1500 * 0.5 = 6000, or 0.006.
                c0 = (price->input + price->output) * static_cast<double>(tokens) * 0.5;
            }
            cost = c0 / 1000000.0;
        }
        auto [it, fresh] = out.try_emplace(model);
        Naive& n = it->second;
        n.events += 1;
        n.tokens += tokens;
        // The first row has to set the cost outright, because a new entry starts with an empty one
        // and would otherwise pass for unpriced.
        if (fresh) {
            n.cost = cost;
        } else if (n.cost && cost) {
            *n.cost += *cost;
        } else {
            // Once emptied, the cost stays empty: later rows find no n.cost and end up here again.
            n.cost.reset();
        }
    }
    return out;
}

bool close(double a, double b) {
    // Sums of doubles added in another order can differ in their last digits, so the tolerance is
    // relative: around 100, a gap of up to 1e-7 passes. Two zeros match through the scale test.
    const double scale = std::max(std::fabs(a), std::fabs(b));
    return scale == 0.0 || std::fabs(a - b) <= 1e-9 * scale;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    const auto dir = std::filesystem::temp_directory_path() /
                     fmt::format("tarnvik-bench-cost-rollup-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // Kept outside the block so that the connection and pool are destroyed before remove_all
    // deletes the database under them.
    int rc = 0;
    {
        auto pool = db::DbPool::builder(dir / "bench.db").build();
        if (!pool) die(pool.error().display());
        auto conn = db::pool_checkout(*pool);
        if (!conn) die(conn.error().display());
        // Has to come before fill, whose INSERT needs the telemetry_events table in this new file.
        if (auto r = db::open_database(*conn); !r) die(r.error().display());
        fill(raw_connection(*conn), rows);

        // Warm the page cache once so both sides read from memory.
        (void)ui::costs::load_usage_rollup(*conn);

        auto t0 = Clock::now();
        auto rollup = ui::costs::load_usage_rollup(*conn);
        const double rollup_ms = ms_since(t0);
        if (!rollup) die(rollup.error());

        t0 = Clock::now();
        auto naive = naive_rollup(raw_connection(*conn));
        const double naive_ms = ms_since(t0);

        // The loop walks only the rollup's models, so a model that only the naive pass found shows
        // up through this size comparison.
        bool same = rollup->models.size() == naive.size();
        uint64_t cost_rows = 0;
        for (const auto& m : rollup->models) {
            auto it = naive.find(m.model);
            if (it == naive.end()) {
                same = false;
                continue;
            }
            const Naive& n = it->second;
            cost_rows += n.events;
            // Whether both costs are present is tested before either is read, so *m.cost_usd is
            // reached only when it holds a value.
            same = same && n.events == m.events && n.tokens == m.tokens &&
                   n.cost.has_value() == m.cost_usd.has_value() &&
                   (!n.cost || close(*n.cost, *m.cost_usd));
        }
        // Also checks the rollup's own total against the sum of the naive counts.
        same = same && cost_rows == rollup->cost_events;

        std::printf("models=%zu\n", rollup->models.size());
        std::printf("rows=%zu\n", rows);
        std::printf("cost_rows=%llu\n", static_cast<unsigned long long>(rollup->cost_events));
        std::printf("rollup_ms=%.2f\n", rollup_ms);
        std::printf("naive_ms=%.2f\n", naive_ms);
        std::printf("ratio=%.2f\n", rollup_ms > 0 ? naive_ms / rollup_ms : 0.0);
        std::printf("same=%d\n", same ? 1 : 0);
        rc = same ? 0 : 2;
    }
    std::filesystem::remove_all(dir);
    return rc;
}
