// Research jobs end to end as the worker will run them, on a real SQLite file with the
// schema and the real ledger: the ledger task, the "queued" row, the twelve layers against
// scripted components (each call waits D ms on the job's cancel handle and costs one
// micro-dollar), the ledger completion and the "done" row; then one job that repeats the
// first question and is answered from prior art.
//
// With --worker the same number of jobs then run through the research worker (submit_job,
// the command loop, one job task each, the progress forwarder and a reader of the progress
// channel), one after the other, each timed from its submit to its terminal item.
//
//   bench_research_pipeline [--jobs N] [--delay-ms D] [--db FILE] [--worker]
//   (N 20, D 20; FILE is kept)
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "scriptorium/ledger.hpp"
#include "scriptorium/pipeline.hpp"
#include "scriptorium/store.hpp"
#include "scriptorium/worker/worker.hpp"

namespace {
using namespace tarnvik;
using namespace tarnvik::scriptorium;
using SteadyClock = std::chrono::steady_clock;

// The triager, both engines and the synthesizer each report this cost; a search returns sources
// alone and carries none.
constexpr double kCallCostUsd = 0.000001;
// The direct jobs hand this label to open_research_task and the worker gets it at spawn, so both
// routes name the same model.
constexpr const char* kModelLabel = "openai:bench-model";

// No figure is printed before all jobs have finished, so a failed run leaves no partial results on
// stdout.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_research_pipeline: %s\n", what.c_str());
    std::exit(1);
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Time spent inside component calls; the engines' share is the slower of the two.
struct CallClock {
    std::chrono::milliseconds delay;
    // Guards serial_ms and engine_ms, which the engines may update from different threads. The
    // delay needs no lock because it is only read once the clock is built.
    std::mutex mu;
    double serial_ms = 0;
    std::array<double, 2> engine_ms{};
    void reset() {
        std::lock_guard lock(mu);
        serial_ms = 0;
        engine_ms = {};
    }
    // Least time the component calls could take with the engines side by side. With search, triage
    // and synthesis at 20 ms each and engines at 20.1 and 20.4, it gives 60 + 20.4 = 80.4. If the
    // engines ran one after the other, the extra time would show up as overhead.
    double critical_ms() {
        std::lock_guard lock(mu);
        return serial_ms + std::max(engine_ms[0], engine_ms[1]);
    }
    // Waits like a request in flight; false when cancelled.
    bool wait(const Cancel& cancel, double* slot) {
        // The elapsed time is measured instead of taken from the delay, because a wait can overrun
        // or be cut short by a cancel.
        const auto t0 = SteadyClock::now();
        const bool stopped = cancel.wait_for(delay);
        const double spent = ms_between(t0, SteadyClock::now());
        // Taken only after the wait; holding it across the wait would make the two engines queue
        // behind each other.
        std::lock_guard lock(mu);
        // A null slot means a call that runs on its own and adds to the serial sum; an engine
        // passes the address of its own entry.
        if (slot) {
            *slot += spent;
        } else {
            serial_ms += spent;
        }
        return !stopped;
    }
};

struct BenchSource : SourceAdapter {
    // Not owned. The adapter's methods are const, so the shared timing is changed through this
    // pointer, which main must set before the first search.
    CallClock* clock;
    ResearchResult<std::vector<Source>> search(const ResearchQuestion& q, size_t limit,
                                               const Cancel& cancel) const override {
        if (!clock->wait(cancel, nullptr)) return Err(Error("cancelado"));
        std::vector<Source> out;
        // Always fills the limit, and builds each id from the prompt and the index, so sources of
        // different questions keep different ids.
        for (size_t i = 0; i < limit; ++i) {
            Source s;
            s.id = fmt::format("{}-{}", q.raw_prompt, i);
            s.title = fmt::format("Paper {}", i);
            s.authors = {"Ana", "Bo"};
            s.venue = "arXiv";
            s.abstract_text = "An abstract of modest length about the question.";
            s.source_tier = "preprint";
            out.push_back(std::move(s));
        }
        return out;
    }
    std::string name() const override { return "arxiv"; }
};

struct BenchTriager : ResearchTriager {
    CallClock* clock;
    ResearchResult<TriageResult> triage(const ResearchQuestion&, const std::vector<Source>& s,
                                        size_t limit, const Cancel& cancel) const override {
        if (!clock->wait(cancel, nullptr)) return Err(Error("cancelado"));
        TriageResult r;
        // Keeps the first sources in order; the min stops the range at the end of the list when
        // fewer than limit came in.
        r.selected.assign(s.begin(),
                          s.begin() + static_cast<std::ptrdiff_t>(std::min(limit, s.size())));
        r.cost_usd = kCallCostUsd;
        return r;
    }
};

struct BenchEngine : ResearchEngine {
    CallClock* clock;
    // Index into CallClock::engine_ms, so 0 or 1, and different for each engine: with a shared
    // slot the two times would be added up and the larger of the two would no longer be the slower
    // engine.
    size_t slot;
    std::string name;
    ResearchResult<EngineOutput> analyze(const ResearchQuestion&, const std::vector<Source>& s,
                                         const Cancel& cancel) const override {
        if (!clock->wait(cancel, &clock->engine_ms[slot])) return Err(Error("cancelado"));
        EngineOutput o;
        o.engine_id = name;
        o.analysis = "- first finding\n- second finding\n* third finding\n- fourth";
        // One citation per source received. BenchSource sets no doi or url, so the title is what
        // tells these citations apart.
        for (const auto& src : s)
            o.citations.push_back(CitedSource{src.doi, src.url, src.title, {}});
        o.cost_usd = kCallCostUsd;
        return o;
    }
    std::string label() const override { return name; }
};

struct BenchSynthesizer : ResearchSynthesizer {
    CallClock* clock;
    ResearchResult<SynthesisOutput> synthesize(const ResearchQuestion&,
                                               const std::vector<EngineOutput>&,
                                               const Cancel& cancel) const override {
        if (!clock->wait(cancel, nullptr)) return Err(Error("cancelado"));
        return SynthesisOutput{"The engines agree on the main findings.",
                               {Claim{"first finding", "unverified", 0.25, {}, {}}},
                               kCallCostUsd};
    }
};

// First event time of each layer of one run.
struct LayerTimes {
    std::mutex mu;
    // Thirteen entries let layers 1 to 12 index directly; entry 0 is never reported. An empty
    // entry means that the layer sent no event in this run.
    std::array<std::optional<SteadyClock::time_point>, 13> first{};
    void reset() {
        std::lock_guard lock(mu);
        first = {};
    }
    void seen(uint8_t layer) {
        std::lock_guard lock(mu);
        // Later events of a layer leave its start time alone, and the bound keeps a larger layer
        // number from writing past the array.
        if (layer <= 12 && !first[layer]) first[layer] = SteadyClock::now();
    }
};

// Number 3 gives "quasar3 nebula3 pulsar3". The number is part of every word, so two jobs have no
// whole word in common and a new question does not repeat an old one.
std::string question_words(size_t n) {
    // Words of three letters or more that no other job's question shares.
    return fmt::format("quasar{0} nebula{0} pulsar{0}", n);
}

}  // namespace

int main(int argc, char** argv) {
    size_t jobs = 20;
    int delay_ms = 20;
    std::filesystem::path db_file;
    bool through_worker = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it on, so the loop does not read the value as the next
        // option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--jobs") {
            jobs = std::stoul(next());
        } else if (a == "--delay-ms") {
            delay_ms = std::stoi(next());
        } else if (a == "--db") {
            db_file = next();
        } else if (a == "--worker") {
            through_worker = true;
        } else {
            die("unknown argument " + a);
        }
    }
    // The job count divides every average below, and the prior-art run needs a first question to
    // repeat.
    if (jobs == 0) die("--jobs must be at least 1");
    if (db_file.empty()) {
        // The process id gives benchmarks that run at the same time separate database files.
        db_file = std::filesystem::temp_directory_path() /
                  fmt::format("bench_research_pipeline_{}.sqlite", getpid());
    }

    auto pool = db::DbPool::builder(db_file).build();
    if (!pool) die("pool: " + pool.error().display());
    {
        // The inner scope gives up this connection before the schema step and the jobs draw on the
        // pool.
        auto conn = db::pool_checkout(*pool);
        if (!conn) die("checkout: " + conn.error().display());
        if (auto st = db::open_database(*conn); !st) die("open: " + st.error().display());
    }
    if (auto st = ensure_scriptorium_schema(*pool); !st) die("schema: " + st.error().text());

    CallClock clock{std::chrono::milliseconds(delay_ms)};
    auto store = std::make_shared<LocalResearchStore>(*pool);
    auto source = std::make_shared<BenchSource>();
    source->clock = &clock;
    auto triager = std::make_shared<BenchTriager>();
    triager->clock = &clock;
    auto engine_a = std::make_shared<BenchEngine>();
    engine_a->clock = &clock;
    engine_a->slot = 0;
    engine_a->name = "engine-a";
    auto engine_b = std::make_shared<BenchEngine>();
    engine_b->clock = &clock;
    engine_b->slot = 1;
    engine_b->name = "engine-b";
    auto synth = std::make_shared<BenchSynthesizer>();
    synth->clock = &clock;
    LayerTimes times;

    // Template for all jobs: run_job copies it and replaces only the cancel handle, while the
    // components, store and progress callback stay shared.
    ResearchRuntime base;
    base.sources = {source};
    base.engines = {engine_a, engine_b};
    base.triager = triager;
    base.synthesizer = synth;
    base.store = store;
    base.progress_store = store;
    base.on_progress = std::make_shared<const ProgressCallback>(
        [&times](const StageEvent& e) { times.seen(e.layer); });

    std::array<double, 13> layer_ms{};
    std::array<bool, 13> layer_seen{};
    double pipeline_ms = 0, components_ms = 0, prior_art_ms = 0;
    std::string first_prompt;

    // Runs one job in the order ledger task, queued row, pipeline, ledger completion, final row.
    // Only the pipeline call lies between t0 and t1, so the database writes around it are not in
    // the returned time. With measure false the totals stay untouched.
    auto run_job = [&](const std::string& prompt, bool measure) {
        ResearchJob job;
        job.id = "job-" + new_uuid_v4();
        job.question.raw_prompt = prompt;
        job.question.refined = prompt;
        job.question.scope = "survey";
        job.question.domain_filters = {"cs.AI", "cs.LG"};
        job.question.budget_usd = 5.0;
        job.question.tier = ResearchTier::Core;
        job.question.commissioned_by = "operator";
        job.status = "queued";
        job.started_at = unix_now();
        if (auto r = open_research_task(*pool, job.id, job.question, {kModelLabel}); !r)
            die("open task: " + r.error());
        if (auto r = store->save_job(job); !r) die("queued row: " + r.error().text());
        ResearchRuntime rt = base;
        // A fresh handle for each job, so that no cancel state carries over from the template or
        // an earlier job.
        rt.cancel = Cancel();
        // Both recorders are shared by all jobs; without the resets, critical_ms would include
        // earlier jobs and the first-event times would stay those of the first job.
        clock.reset();
        times.reset();
        const auto t0 = SteadyClock::now();
        auto bundle = run_research_pipeline(job, rt);
        const auto t1 = SteadyClock::now();
        if (!bundle) die("pipeline: " + bundle.error().text());
        if (auto r = complete_research_task(*pool, job, *bundle); !r) die("complete: " + r.error());
        if (auto r = store->save_job(job); !r) die("done row: " + r.error().text());
        const double run_ms = ms_between(t0, t1);
        if (!measure) return run_ms;
        pipeline_ms += run_ms;
        components_ms += clock.critical_ms();
        std::lock_guard lock(times.mu);
        // A layer lasts from its first event to the first event of the next higher layer that was
        // seen, and the last one until t1. If layers 1, 2 and 4 start at 0, 5 and 30 ms, layer 2
        // gets 25 ms and layer 3 is skipped.
        for (uint8_t l = 1; l <= 12; ++l) {
            if (!times.first[l]) continue;
            SteadyClock::time_point end = t1;
            for (uint8_t m = static_cast<uint8_t>(l + 1); m <= 12; ++m) {
                if (times.first[m]) {
                    end = *times.first[m];
                    break;
                }
            }
            layer_ms[l] += ms_between(*times.first[l], end);
            layer_seen[l] = true;
        }
        return run_ms;
    };

    for (size_t n = 0; n < jobs; ++n) {
        const std::string prompt = question_words(n);
        if (n == 0) first_prompt = prompt;
        run_job(prompt, true);
    }
    // Must follow the loop, since the first question has to be in the store already. It is
    // reported separately because an answer from prior art would pull the averages down.
    prior_art_ms = run_job(first_prompt, false);

    double worker_ms = 0;
    size_t progress_items = 0;
    if (through_worker) {
        auto w = worker::ScriptoriumWorker::spawn(base, *pool, {kModelLabel});
        std::mutex mu;
        std::condition_variable cv;
        std::string ended;  // job id of the last terminal item
        // The thread holds its own copy of the receiver, because w is replaced while the thread is
        // still reading.
        std::thread reader([&, rx = w.progress_rx] {
            while (auto item = rx->recv()) {
                std::lock_guard lock(mu);
                ++progress_items;
                if (item->terminal) {
                    // Any other final state ends the whole benchmark; otherwise the main thread
                    // would count a failed job as a timed one.
                    if (item->state != LayerState::Complete) die("worker job: " + item->message);
                    ended = item->job_id;
                    cv.notify_all();
                }
            }
        });
        for (size_t n = 0; n < jobs; ++n) {
            // The offset keeps these questions apart from those of the direct runs, which would be
            // answered from prior art in the same database. It holds for up to 100000 jobs.
            const std::string prompt = question_words(n + 100000);
            ResearchQuestion q;
            q.raw_prompt = prompt;
            q.refined = prompt;
            q.scope = "survey";
            q.domain_filters = {"cs.AI", "cs.LG"};
            q.budget_usd = 5.0;
            q.tier = ResearchTier::Core;
            q.commissioned_by = "operator";
            const std::string id = "job-" + new_uuid_v4();
            const auto t0 = SteadyClock::now();
            if (auto r = w.submit_job(id, std::move(q)); !r) die("submit: " + r.error());
            std::unique_lock lock(mu);
            // The predicate is checked before sleeping, so a job that ended before the lock was
            // taken is not missed. One id is enough because the next job is submitted only after
            // this wait.
            cv.wait(lock, [&] { return ended == id; });
            worker_ms += ms_between(t0, SteadyClock::now());
        }
        // Dropping the handle ends the loop; the channel closes once the last job task is
        // gone, which ends the reader.
        w = worker::ScriptoriumWorker{};
        // The join must come before the block ends, as the thread uses mu, cv and ended by
        // reference; after it, progress_items can be read without the lock.
        reader.join();
    }

    // Goes to stderr so that stdout holds nothing but key=value lines.
    std::fprintf(stderr, "database kept at %s\n", db_file.string().c_str());
    std::fflush(stderr);
    const double per_job = static_cast<double>(jobs);
    for (uint8_t l = 1; l <= 12; ++l) {
        // Unseen layers are left out instead of printed as zero. A layer seen in only some jobs is
        // still averaged over all of them.
        if (layer_seen[l]) std::printf("layer_%02d_ms=%.3f\n", l, layer_ms[l] / per_job);
    }
    // What the pipeline adds around the component calls: 85 ms per job against 80.4 gives 4.6 ms
    // and a ratio of about 0.057.
    const double overhead = pipeline_ms - components_ms;
    std::printf("pipeline_ms=%.3f\n", pipeline_ms / per_job);
    std::printf("components_ms=%.3f\n", components_ms / per_job);
    std::printf("overhead_ms=%.3f\n", overhead / per_job);
    std::printf("overhead_ratio=%.4f\n", components_ms > 0 ? overhead / components_ms : 0.0);
    std::printf("prior_art_ms=%.3f\n", prior_art_ms);
    if (through_worker) {
        // The direct figure covers the pipeline call alone, while the worker figure runs from
        // submit to the terminal item, so the ratio also contains the worker's own steps in
        // between.
        const double direct = pipeline_ms / per_job;
        std::printf("worker_pipeline_ms=%.3f\n", worker_ms / per_job);
        std::printf("worker_ratio=%.4f\n", direct > 0 ? worker_ms / per_job / direct : 0.0);
        std::printf("progress_items=%zu\n", progress_items);
    }
    std::printf("jobs=%zu\n", jobs);
    return 0;
}
