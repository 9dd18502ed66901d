#pragma once
// The research runtime: the components the pipeline works against (source adapters, the
// triager, the analysis engines, the synthesizer, the store and the job-row writer), the
// progress callback and the job's cancel handle. Copies share the components; the worker
// gives each job a copy with its own callback and cancel handle.
//
// Every component call is synchronous on the caller's thread and takes the job's cancel
// handle: a call that waits (a request, a pause) ends early with an error once it is set.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "runtime/cancel.hpp"
#include "scriptorium/records.hpp"

namespace tarnvik::scriptorium {

// Errors of the Scriptorium are plain texts passed on unchanged (Error::text()).
template <class T>
using ResearchResult = Result<T, Error>;
using ResearchStatus = Result<void, Error>;

// The error of a run stopped by its cancel handle.
inline constexpr std::string_view kCancelledText = "Cancelado pelo operador";

struct ResearchJob {
    std::string id;
    ResearchQuestion question;
    std::string status;
    uint8_t current_layer = 0;
    double cost_so_far_usd = 0.0;
    std::optional<std::string> bundle_id;
    std::optional<std::string> error_msg;
    int64_t started_at = 0;
    std::optional<int64_t> finished_at;
    // The live view, in memory only.
    std::map<uint8_t, LayerState> layer_states;
    std::map<uint8_t, float> layer_progress;
    std::map<uint8_t, std::string> layer_messages;
};

struct EngineOutput {
    std::string engine_id;
    std::string analysis;
    std::vector<CitedSource> citations;
    std::optional<std::string> error;
    uint64_t duration_ms = 0;
    double cost_usd = 0.0;
};

struct SynthesisOutput {
    std::string text;
    std::vector<Claim> claims;
    double cost_usd = 0.0;
};

struct TriageResult {
    std::vector<Source> selected;
    double cost_usd = 0.0;
    // A call that was paid for but whose reply selected nothing usable: the pipeline charges
    // cost_usd and then fails with this text.
    std::optional<std::string> failure;
};

using Cancel = runtime::CancelHandle;

class SourceAdapter {
  public:
    virtual ~SourceAdapter() = default;
    virtual ResearchResult<std::vector<Source>> search(const ResearchQuestion& q, size_t limit,
                                                       const Cancel& cancel) const = 0;
    virtual std::string name() const = 0;
};

class ResearchTriager {
  public:
    virtual ~ResearchTriager() = default;
    // The question's budget_usd is what the call may spend.
    virtual ResearchResult<TriageResult> triage(const ResearchQuestion& q,
                                                const std::vector<Source>& sources, size_t limit,
                                                const Cancel& cancel) const = 0;
};

class ResearchEngine {
  public:
    virtual ~ResearchEngine() = default;
    // Called from pool threads, both engines of a job at once.
    virtual ResearchResult<EngineOutput> analyze(const ResearchQuestion& q,
                                                 const std::vector<Source>& sources,
                                                 const Cancel& cancel) const = 0;
    virtual std::string label() const = 0;
};

class ResearchSynthesizer {
  public:
    virtual ~ResearchSynthesizer() = default;
    virtual ResearchResult<SynthesisOutput> synthesize(const ResearchQuestion& q,
                                                       const std::vector<EngineOutput>& outputs,
                                                       const Cancel& cancel) const = 0;
};

class ResearchStore {
  public:
    virtual ~ResearchStore() = default;
    virtual ResearchResult<std::optional<ResearchBundle>> find_prior_art(
        const ResearchQuestion& q, double threshold) const = 0;
    virtual ResearchStatus save_bundle(const ResearchBundle& b) const = 0;
    virtual ResearchStatus save_job(const ResearchJob& job) const = 0;
    virtual ResearchResult<std::vector<ResearchJob>> list_jobs() const = 0;
    virtual ResearchResult<std::optional<ResearchBundle>> load_bundle(
        std::string_view job_id) const = 0;
};

class JobProgressStore {
  public:
    virtual ~JobProgressStore() = default;
    // An id without a row is no error.
    virtual ResearchStatus update_job_progress(std::string_view job_id, std::string_view status,
                                               uint8_t layer, double cost_so_far_usd) const = 0;
};

// Called by reference from the job's thread (and, after the join, in engine order); never
// waits.
using ProgressCallback = std::function<void(const StageEvent&)>;

struct ResearchRuntime {
    std::vector<std::shared_ptr<const SourceAdapter>> sources;
    std::vector<std::shared_ptr<const ResearchEngine>> engines;
    std::shared_ptr<const ResearchTriager> triager;
    std::shared_ptr<const ResearchSynthesizer> synthesizer;
    std::shared_ptr<const ResearchStore> store;
    std::shared_ptr<const JobProgressStore> progress_store;
    std::shared_ptr<const ProgressCallback> on_progress;
    Cancel cancel;
};

// Builds a StageEvent (layer name from the table, message cut to 300 scalar values, pct
// clamped to 0..1 with NaN passed on) and hands it to the runtime's callback once.
void make_job_progress(const ResearchRuntime& rt, uint8_t layer, LayerState state,
                       std::string_view message, std::optional<std::string> source, float pct,
                       double cost_usd);
// "[{key}] {text}" without source and with cost 0.
void log_pipeline_line(const ResearchRuntime& rt, std::string_view stage_key, uint8_t layer,
                       LayerState state, std::string_view text, float pct);

// One layer report applied to a job's live view.
void apply_job_progress(ResearchJob& job, uint8_t layer, LayerState state, std::string_view message,
                        float pct);

}  // namespace tarnvik::scriptorium
