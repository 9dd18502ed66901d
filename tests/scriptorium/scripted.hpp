/*
 * Stands in for the source, triage, engine and synthesis stages so that a test can choose each
 * result, cost, failure and delay. A test sets the public fields before the run; each call then
 * records its inputs, waits, and returns cancellation, the scripted error or the scripted result,
 * in that order of precedence. EntryLatch makes engines wait for one another, which shows whether
 * they really overlap. Recorder sits at the other end and collects the progress events, possibly
 * from several threads.
 */
#pragma once
// Scripted research components that fill the pipeline's interfaces: each does what the
// test sets, may wait on the job's cancel handle like a request in flight, and records
// what it was asked. The progress recorder keeps every StageEvent.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium::testing {

using namespace std::chrono_literals;

// Waits `d` on the cancel handle; true when cancelled.
inline bool pause(const Cancel& cancel, std::chrono::milliseconds d) {
    // With no delay the handle is still checked, so a job cancelled before the call is noticed
    // even by a component that does not wait.
    if (d.count() == 0) return cancel.is_cancelled();
    return cancel.wait_for(d);
}

inline Source make_source(std::string id) {
    Source s;
    s.id = std::move(id);
    // Reads s.id because the parameter was moved from on the line above. The id in the title keeps
    // sources distinguishable in citations, which carry the title but not the id.
    s.title = "Paper " + s.id;
    s.authors = {"Ana"};
    s.venue = "arXiv";
    s.abstract_text = "abstract";
    s.source_tier = "preprint";
    s.relevance_score = 0.9;
    return s;
}

struct ScriptedSource : SourceAdapter {
    std::string adapter_name = "arxiv";
    std::vector<Source> found;
    std::optional<std::string> error;
    std::chrono::milliseconds delay{0};
    // Mutable because the interface declares search const, yet the test needs to know what was
    // asked. The same holds for the other recorded fields below.
    mutable std::atomic<int> calls{0};
    mutable size_t last_limit = 0;
    ResearchResult<std::vector<Source>> search(const ResearchQuestion&, size_t limit,
                                               const Cancel& cancel) const override {
        ++calls;
        last_limit = limit;
        // Cancellation is tested before the scripted error, so a cancelled call reports
        // "cancelado" even when an error is set too.
        if (pause(cancel, delay)) return Err(Error("cancelado"));
        if (error) return Err(Error(*error));
        return found;
    }
    std::string name() const override { return adapter_name; }
};

struct ScriptedTriager : ResearchTriager {
    double cost = 0.0;
    std::optional<std::string> error;
    // A paid reply that selected nothing: no sources, the cost and this failure.
    std::optional<std::string> selects_nothing;
    std::chrono::milliseconds delay{0};
    mutable size_t last_limit = 0;
    mutable double last_budget = 0;
    ResearchResult<TriageResult> triage(const ResearchQuestion& q, const std::vector<Source>& s,
                                        size_t limit, const Cancel& cancel) const override {
        // Recorded before the wait, so a call that ends in cancellation or error still shows the
        // limit and budget it was given.
        last_limit = limit;
        last_budget = q.budget_usd;
        if (pause(cancel, delay)) return Err(Error("cancelado"));
        if (error) return Err(Error(*error));
        TriageResult r;
        r.cost_usd = cost;
        // This returns a successful result that carries a failure, because only a result can carry
        // the cost. The error path above reports no cost at all.
        if (selects_nothing) {
            r.failure = *selects_nothing;
            return r;
        }
        // Selection is simply the first sources in the order given, up to the limit, so tests can
        // predict it.
        for (size_t i = 0; i < s.size() && i < limit; ++i) r.selected.push_back(s[i]);
        r.cost_usd = cost;
        return r;
    }
};

// Counts engines that entered analyze, for engines that wait for each other.
struct EntryLatch {
    // Guards entered. The count is never reset, so one latch serves one meeting.
    std::mutex mu;
    std::condition_variable cv;
    int entered = 0;
    // Enters and waits until `n` have entered; false on time-out.
    bool arrive_and_wait(int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu);
        ++entered;
        cv.notify_all();
        // The predicate also lets through a thread that arrives last or after the notification,
        // and it holds against spurious wake-ups.
        return cv.wait_for(lock, timeout, [&] { return entered >= n; });
    }
};

struct ScriptedEngine : ResearchEngine {
    std::string engine_label;
    std::string analysis;
    double cost = 0.0;
    std::optional<std::string> error;
    std::chrono::milliseconds delay{0};
    // Holds the engine until the job is cancelled; after 30 seconds it gives up waiting and
    // returns the same error, so a test cannot hang for good.
    bool block_until_cancelled = false;
    std::shared_ptr<EntryLatch> latch;  // wait here for the other engine
    int latch_count = 2;
    mutable std::atomic<bool> entered{false};
    mutable std::atomic<bool> latch_timed_out{false};
    mutable double last_budget = 0;
    ResearchResult<EngineOutput> analyze(const ResearchQuestion& q, const std::vector<Source>& s,
                                         const Cancel& cancel) const override {
        last_budget = q.budget_usd;
        // Set before any waiting, so a test can watch for this flag and cancel while the engine is
        // known to be inside the call.
        entered = true;
        // Engines run one after the other would leave the first waiting the full 5 seconds for a
        // partner. The time-out only sets a flag and the analysis goes on, so the test has to
        // check latch_timed_out itself.
        if (latch && !latch->arrive_and_wait(latch_count, 5s)) latch_timed_out = true;
        if (block_until_cancelled) {
            cancel.wait_for(30s);
            return Err(Error("cancelado"));
        }
        if (pause(cancel, delay)) return Err(Error("cancelado"));
        if (error) return Err(Error(*error));
        EngineOutput o;
        o.engine_id = engine_label + ":scripted";
        o.analysis = analysis;
        for (const auto& src : s)
            o.citations.push_back(CitedSource{src.doi, src.url, src.title, {}});
        o.cost_usd = cost;
        return o;
    }
    std::string label() const override { return engine_label; }
};

struct ScriptedSynthesizer : ResearchSynthesizer {
    std::string text = "synthesis";
    std::vector<Claim> claims;
    double cost = 0.0;
    std::optional<std::string> error;
    std::chrono::milliseconds delay{0};
    mutable double last_budget = 0;
    ResearchResult<SynthesisOutput> synthesize(const ResearchQuestion& q,
                                               const std::vector<EngineOutput>&,
                                               const Cancel& cancel) const override {
        last_budget = q.budget_usd;
        if (pause(cancel, delay)) return Err(Error("cancelado"));
        if (error) return Err(Error(*error));
        // The engines' outputs are ignored; the text and claims are what the test set.
        return SynthesisOutput{text, claims, cost};
    }
};

// The progress callback's recorder.
struct Recorder {
    std::mutex mu;
    std::vector<StageEvent> events;
    // The callback keeps a pointer to this recorder, so the recorder must outlive every runtime
    // that holds the callback.
    std::shared_ptr<const ProgressCallback> callback() {
        return std::make_shared<const ProgressCallback>([this](const StageEvent& e) {
            std::lock_guard lock(mu);
            events.push_back(e);
        });
    }
    // Returns copies made under the lock, so the result stays valid while further events arrive.
    std::vector<StageEvent> layer(uint8_t n) {
        std::lock_guard lock(mu);
        std::vector<StageEvent> out;
        for (const auto& e : events)
            if (e.layer == n) out.push_back(e);
        return out;
    }
};

}  // namespace tarnvik::scriptorium::testing
