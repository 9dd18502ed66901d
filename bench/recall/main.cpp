// bench_recall: writes seeded memories (mixed tiers) through the store into a temp SQLite
// file, then times recall_memories (limit 5, budget 1600, one thread) over 200 seeded
// queries at 10,000 and at 100,000 memories, each recall also run the direct way (every live
// vector read through SQLite, portable cosine per row) and compared; then one 256-d cosine
// per backend, and per pair in the batch kernel over 1024 rows side by side (its values
// checked against the portable loop's). Ends with key=value lines, the machine's load
// average among them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "../support/vocabulary.hpp"

#include "base/time.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/settings.hpp"
#include "db/zuvezas/recall.hpp"
#include "db/zuvezas/store.hpp"
#include "math/exotic/cosine_batch.hpp"
#include "math/exotic/stats.hpp"

namespace {

using namespace tarnvik;
using Clock = std::chrono::steady_clock;
namespace z = db::zuvezas;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Nearest-rank percentile over a sorted copy; p must be above 0 and at most 1. For 200 samples and
// p = 0.95 the rank is 190, so index 189 is returned. An empty sample gives 0, which is what the
// direct figure becomes under --no-direct.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Exits without unwinding the stack, so the temp directory is left behind when a step fails.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_recall: %s\n", what.c_str());
    std::exit(1);
}

using tarnvik::bench::make_vocabulary;

std::string sentence(std::mt19937_64& rng, const std::vector<std::string>& vocab, int words) {
    // A skewed pick, so some words are common and full-text queries find matches.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string s;
    for (int i = 0; i < words; ++i) {
        const double x = u(rng);
        // Squaring x pulls picks towards the front of the list: with 3,000 words, x = 0.5 gives
        // 0.25 * 2999, index 749, so about half the picks come from the first quarter. As x stays
        // below 1, the index stays inside the vocabulary.
        const size_t idx = static_cast<size_t>(x * x * static_cast<double>(vocab.size() - 1));
        if (!s.empty()) s += ' ';
        s += vocab[idx];
    }
    // Needs at least one word, or there is no first character to change. The cast matters because
    // toupper is undefined for negative char values, which UTF-8 bytes can be.
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
}

// Keeps a tier together with the confidence and role written beside it, so one random pick sets
// the three consistently.
struct TierPick {
    z::TrustTier tier;
    double confidence;
    const char* role;
};

// Writes memories numbered from `from` up to but not including `to`. The number decides the id and
// the session, so successive calls must use ranges that do not overlap.
void write_memories(db::sqlite::Connection& c, std::mt19937_64& rng,
                    const std::vector<std::string>& vocab, size_t from, size_t to) {
    // Rows are picked with equal chance, and Reference has two of the seven, so it gets about 2/7
    // of the memories. The pick range follows the array size, so rows can be added freely.
    static const TierPick tiers[] = {
        {z::TrustTier::Operator, 0.95, "user"},
        {z::TrustTier::OperatorApproved, 1.0, "operator"},
        {z::TrustTier::Derived, 0.8, "derived"},
        {z::TrustTier::Reference, 0.7, "workspace"},
        {z::TrustTier::Quarantined, 0.5, "legacy"},
        {z::TrustTier::SystemPolicy, 0.95, "policy"},
        {z::TrustTier::Reference, 0.55, "workspace"},
    };
    // The upper bound 4 of kind_pick below is written by hand and must change with the length of
    // this list.
    static const z::MemoryKind kinds[] = {z::MemoryKind::Episode, z::MemoryKind::Fact,
                                          z::MemoryKind::Preference, z::MemoryKind::Decision,
                                          z::MemoryKind::Task};
    std::uniform_int_distribution<int> sentences(1, 3), words(5, 12);
    std::uniform_int_distribution<size_t> tier_pick(0, std::size(tiers) - 1), kind_pick(0, 4);
    const int64_t now = unix_now();
    // Commits per 1,000 memories to keep the bulk load quick. A range of one, as
    // run_after_writes() passes, becomes a transaction holding a single memory.
    for (size_t i = from; i < to; i += 1000) {
        if (!c.exec_batch("BEGIN")) die("begin");
        for (size_t k = i; k < std::min(to, i + 1000); ++k) {
            const std::string session = "bench-session-" + std::to_string(k / 50);
            // The session row is made when its first memory comes up: numbers 100 to 149 share
            // session 2, inserted at 100. A range that starts in mid-session relies on an earlier
            // call having made the row.
            if (k % 50 == 0 &&
                !c.execute("INSERT OR IGNORE INTO sessions (id, title, session_type, "
                           "created_at) VALUES (?1, 'bench', 'chat', ?2)",
                           session, now)) {
                die("session");
            }
            std::string text;
            for (int s = sentences(rng); s > 0; --s) {
                if (!text.empty()) text += ' ';
                text += sentence(rng, vocab, words(rng));
            }
            const std::string id = session + "-memory-" + std::to_string(k);
            if (!z::insert_memory_chunk(c, id, session, static_cast<int64_t>(k), text))
                die("insert");
            const TierPick& t = tiers[tier_pick(rng)];
            // Numbers divisible by 97 (0, 97, 194 and so on) get a time just before now as the
            // last metadata argument and the others get 0, so recall meets both cases.
            const int64_t fresh = (k % 97 == 0) ? now - 10 : 0;
            if (!z::upsert_memory_metadata(c, id, kinds[kind_pick(rng)], t.role, t.confidence,
                                           t.tier, std::nullopt, std::nullopt, std::nullopt,
                                           fresh)) {
                die("metadata");
            }
        }
        if (!c.exec_batch("COMMIT")) die("commit");
    }
}

// The result of one round of measurements. `same` starts true and is cleared by the first
// mismatch. run_after_writes() leaves direct_p95 and the two cache figures at 0, since it does not
// measure them.
struct Phase {
    double p50 = 0, p95 = 0, direct_p95 = 0, cache_load_ms = 0, cache_bytes = 0;
    bool same = true;
};

// Bytes the allocator holds for the program (small blocks and mapped ones).
double heap_bytes() {
    // mallinfo2 has size_t fields, where the older mallinfo has int fields that overflow on large
    // heaps. The sum is returned as double so a difference of two readings may be negative.
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

bool g_direct = true;  // --no-direct skips the reference scans (for profiling only)
// Number of write-then-recall rounds, set by --after-write. With 0 there are no samples and both
// percentiles print as 0.
size_t g_after_write = 100;

// Each recall follows one memory written the way the store's writers do (chunk and
// metadata in one transaction) and one settings write on another key; only the recall is
// timed, so its figure includes whatever the cache does to catch up.
Phase run_after_writes(db::DbConn& conn, std::mt19937_64& rng,
                       const std::vector<std::string>& vocab,
                       const std::vector<std::string>& queries, size_t first_id) {
    Phase out;
    auto& c = raw_connection(conn);
    std::vector<double> cached;
    for (size_t i = 0; i < g_after_write; ++i) {
        // Writes exactly one memory, numbered after those already stored: with first_id 100,000
        // the rounds write 100,000, 100,001 and so on. Numbers already used would collide with
        // existing ids.
        write_memories(c, rng, vocab, first_id + i, first_id + i + 1);
        // The value differs in each round, so this is a real change to the database that touches
        // no memory.
        if (!db::set_app_setting(conn, "bench_draft", "draft " + std::to_string(i))) {
            die("setting");
        }
        const auto& q = queries[i % queries.size()];
        auto t0 = Clock::now();
        auto a = z::recall_memories(c, q, std::nullopt, 5, 1600, z::VectorScan::Cached);
        cached.push_back(ms_since(t0));
        if (!a) die("recall failed");
        if (!g_direct) continue;
        // Runs on the same data as the cached recall, with no write in between, so a difference
        // comes from the scan and not from the contents. It is left untimed here.
        auto b = z::recall_memories(c, q, std::nullopt, 5, 1600, z::VectorScan::Direct);
        if (!b) die("recall failed");
        if (*a != *b) out.same = false;
    }
    out.p50 = percentile(cached, 0.50);
    out.p95 = percentile(cached, 0.95);
    return out;
}

Phase run_queries(db::sqlite::Connection& c, const std::vector<std::string>& queries) {
    Phase out;
    // The first cached recall after the writes reads the vectors into the cache.
    const double heap = heap_bytes();
    // The heap reading is taken before this clock starts and the second one after it stops, so
    // neither is part of the load time. This first recall also spares the first timed query below
    // the cost of filling the cache.
    const auto load = Clock::now();
    if (!z::recall_memories(c, queries[0], std::nullopt, 5, 1600)) die("warm recall");
    out.cache_load_ms = ms_since(load);
    out.cache_bytes = heap_bytes() - heap;
    std::vector<double> cached, direct;
    for (const auto& q : queries) {
        auto t0 = Clock::now();
        auto a = z::recall_memories(c, q, std::nullopt, 5, 1600, z::VectorScan::Cached);
        cached.push_back(ms_since(t0));
        if (!a) die("recall failed");
        // Leaves `direct` empty, so direct_p95 becomes 0 and `same` stays true without a
        // comparison; main() accounts for that when it prints same_results.
        if (!g_direct) continue;
        auto t1 = Clock::now();
        auto b = z::recall_memories(c, q, std::nullopt, 5, 1600, z::VectorScan::Direct);
        direct.push_back(ms_since(t1));
        if (!b) die("recall failed");
        if (*a != *b) out.same = false;
    }
    out.p50 = percentile(cached, 0.50);
    out.p95 = percentile(cached, 0.95);
    out.direct_p95 = percentile(direct, 0.95);
    return out;
}

double time_cosine(math::exotic::CosineBackend backend, const std::vector<double>& a,
                   const std::vector<double>& b) {
    constexpr int kRuns = 200000;
    // Being volatile, the sink forces each result to be stored, so the compiler can't drop the
    // calls. Its load and store are part of the reported time, equally for both backends.
    volatile double sink = 0.0;
    const auto t = Clock::now();
    for (int i = 0; i < kRuns; ++i) sink = sink + math::exotic::cosine_similarity(backend, a, b);
    (void)sink;
    return std::chrono::duration<double, std::nano>(Clock::now() - t).count() / kRuns;
}

// Per pair: the batch kernel's dot products of one query with 1024 rows side by side, each
// finished with the rows' stored norms and the query's. Also checks every value against the
// portable loop, bit for bit.
double time_batch(const std::vector<double>& q, bool& same) {
    namespace mx = math::exotic;
    // The query must have kDims values, and kRows must be a multiple of kCosineLanes: the group
    // count below rounds down, so leftover rows would get no dot product.
    constexpr size_t kRows = 1024, kDims = 256;
    constexpr int kRuns = 400;
    std::mt19937_64 vr(11);
    std::normal_distribution<double> nd;
    std::vector<std::vector<double>> rows(kRows, std::vector<double>(kDims));
    std::vector<double> lanes(kRows * kDims), norms(kRows), dots(kRows);
    for (size_t r = 0; r < kRows; ++r) {
        for (size_t d = 0; d < kDims; ++d) {
            rows[r][d] = nd(vr);
            // Rows are interleaved in groups of kCosineLanes, each taking kDims * kCosineLanes
            // doubles. If there were 8 lanes, row 10 would be lane 2 of group 1, which starts at 1
            // * 256 * 8 = 2048; lane_slot gives the place inside the group. The plain copy in
            // `rows` serves the portable check.
            lanes[(r / mx::kCosineLanes) * kDims * mx::kCosineLanes +
                  mx::lane_slot(d, r % mx::kCosineLanes)] = rows[r][d];
        }
        // Row norms are computed once, outside the timing, as stored norms would be.
        norms[r] = mx::cosine_norm(rows[r]);
    }
    const size_t groups = kRows / mx::kCosineLanes;
    volatile double sink = 0.0;
    const auto t = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        // The query's norm is worked out again in each run, so its cost counts but is spread over
        // 1,024 rows.
        const double qn = mx::cosine_norm(q);
        mx::dot_lane_groups(lanes.data(), groups, kDims, q.data(), dots.data());
        double sum = 0.0;
        for (size_t r = 0; r < kRows; ++r) sum += mx::cosine_from_norms(dots[r], norms[r], qn);
        sink = sink + sum;
    }
    (void)sink;
    // Divides by 400 * 1,024 = 409,600 pairs, which makes the figure comparable with the per-call
    // time from time_cosine().
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t).count() /
                      (static_cast<double>(kRuns) * kRows);
    same = true;
    // The dots left by the last run are still valid, because q does not change between runs. The
    // check stays outside the timed loop.
    for (size_t r = 0; r < kRows; ++r) {
        const double want = mx::portable_cosine(rows[r], q);
        const double got = mx::cosine_from_norms(dots[r], norms[r], mx::cosine_norm(q));
        // Compares bit patterns, which is stricter than ==: 0.0 and -0.0 count as different, while
        // identical NaNs count as equal.
        if (std::memcmp(&want, &got, sizeof want) != 0) same = false;
    }
    return ns;
}

// The 1, 5 and 15 minute load averages: the machine is shared, so figures need them.
std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "unknown";
    double l1 = 0, l5 = 0, l15 = 0;
    const int read = std::fscanf(f, "%lf %lf %lf", &l1, &l5, &l15);
    std::fclose(f);
    if (read != 3) return "unknown";
    char buf[64];
    // Joined by commas without spaces, so the three averages stay one value on the key=value line.
    std::snprintf(buf, sizeof buf, "%.2f,%.2f,%.2f", l1, l5, l15);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-direct") g_direct = false;
        if (a == "--after-write" && i + 1 < argc) g_after_write = std::stoul(argv[++i]);
    }
    // The process id in the name keeps runs at the same time out of each other's database.
    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_recall_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // Pool and connection live in this inner block so that they are closed before the
        // directory is removed below.
        auto pool = db::DbPool::builder(dir / "tarnvik.sqlite").build();
        if (!pool) die("pool: " + pool.error().display());
        auto conn = db::pool_checkout(*pool);
        if (!conn) die("checkout");
        if (!db::open_database(*conn)) die("open_database");
        auto& c = raw_connection(*conn);

        // Vocabulary, queries and memories draw from this one generator in that order, so changing
        // the number of queries also changes the memories written.
        std::mt19937_64 rng(20261216);
        const auto vocab = make_vocabulary(rng, 3000);
        std::vector<std::string> queries;
        std::uniform_int_distribution<int> qwords(3, 8);
        for (int i = 0; i < 200; ++i) {
            std::string q = sentence(rng, vocab, qwords(rng));
            // Drops the full stop that sentence() adds, so a query is words alone.
            q.pop_back();
            queries.push_back(q);
        }

        auto t = Clock::now();
        write_memories(c, rng, vocab, 0, 10000);
        std::printf("wrote 10000 memories in %.0f ms\n", ms_since(t));
        // Measured before more is written: the same database then grows from 10,000 to 100,000,
        // and the figures of each size depend on this order.
        const Phase small = run_queries(c, queries);
        t = Clock::now();
        write_memories(c, rng, vocab, 10000, 100000);
        // The time covers the 90,000 memories added by this call; 100,000 is the total afterwards.
        std::printf("wrote 100000 memories in %.0f ms\n", ms_since(t));
        const Phase big = run_queries(c, queries);
        const Phase after = run_after_writes(*conn, rng, vocab, queries, 100000);

        std::vector<double> a(256), b(256);
        // A generator of its own keeps these vectors the same however many draws the text above
        // used. b is also the query of time_batch(), which needs its 256 values.
        std::mt19937_64 vr(7);
        std::normal_distribution<double> nd;
        for (size_t i = 0; i < 256; ++i) {
            a[i] = nd(vr);
            b[i] = nd(vr);
        }
        const double portable_ns = time_cosine(math::exotic::CosineBackend::Portable, a, b);
        const bool avx512 = __builtin_cpu_supports("avx512f");

        bool batch_same = false;
        const double batch_ns = time_batch(b, batch_same);

        std::printf("load_average=%s\n", load_average().c_str());
        std::printf("cache_load_10k_ms=%.2f\n", small.cache_load_ms);
        // Uses the small phase, where the cache was filled from nothing for 10,000 memories, hence
        // the divisor.
        std::printf("cache_bytes_per_vector=%.0f\n", small.cache_bytes / 10000.0);
        std::printf("cache_load_100k_ms=%.2f\n", big.cache_load_ms);
        std::printf("recall_10k_p50_ms=%.3f\n", small.p50);
        std::printf("recall_10k_p95_ms=%.3f\n", small.p95);
        std::printf("recall_100k_p50_ms=%.3f\n", big.p50);
        std::printf("recall_100k_p95_ms=%.3f\n", big.p95);
        std::printf("bruteforce_100k_p95_ms=%.3f\n", big.direct_p95);
        std::printf("speedup_100k=%.2f\n", big.p95 > 0 ? big.direct_p95 / big.p95 : 0.0);
        std::printf("recall_after_write_p50_ms=%.3f\n", after.p50);
        std::printf("recall_after_write_p95_ms=%.3f\n", after.p95);
        // Prints 1 if the direct scans ran and matched in the three phases. With --no-direct it
        // prints 0, as nothing was compared.
        std::printf("same_results=%d\n", g_direct && small.same && big.same && after.same ? 1 : 0);
        std::printf("cosine_portable_ns=%.1f\n", portable_ns);
        // The AVX-512 backend is called after the CPU check, since its instructions would fault on
        // a processor without them. A ratio below 1 means it is faster: 20 ns against 80 ns prints
        // 0.250.
        if (avx512) {
            const double avx_ns = time_cosine(math::exotic::CosineBackend::Avx512, a, b);
            std::printf("cosine_avx512_ns=%.1f\n", avx_ns);
            std::printf("cosine_avx512_ratio=%.3f\n", avx_ns / portable_ns);
        } else {
            std::printf("cosine_avx512=unavailable\n");
        }
        std::printf("cosine_batch_kernel=%s\n",
                    math::exotic::batch_kernel_name(math::exotic::best_batch_kernel()));
        std::printf("cosine_batch_ns=%.1f\n", batch_ns);
        std::printf("cosine_batch_ratio=%.3f\n", batch_ns / portable_ns);
        std::printf("batch_same_as_portable=%d\n", batch_same ? 1 : 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
