#pragma once
// The progress path of one job: the callback the worker installs in the job's copy of the
// runtime. It folds each layer report into the job's live view in the worker's job table
// (only when the table's lock is free at once) and offers a progress item to the worker's
// progress channel (dropped when 256 wait). It never waits, so a slow screen never slows
// the pipeline; the terminal item of a job is sent by the worker, with waiting.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/channel.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium::worker {

inline constexpr size_t kCommandCapacity = 64;
inline constexpr size_t kProgressCapacity = 256;

// A map behind a lock that the forwarder may only try.
template <class T>
struct Locked {
    std::mutex mu;
    T value;
};

using JobTable = Locked<std::map<std::string, ResearchJob>>;
using BundleTable = Locked<std::map<std::string, ResearchBundle>>;

struct JobForwarder {
    std::string job_id;
    std::shared_ptr<JobTable> jobs;
    runtime::Sender<JobProgress> progress_tx;
};

// The larger of the two; a NaN on either side gives the other one.
double max_cost(double recorded, double reported);

void forward_job_progress(const JobForwarder& fwd, const StageEvent& event);

// The job's callback around a forwarder (shared by every copy of the job's runtime).
std::shared_ptr<const ProgressCallback> forwarder_callback(JobForwarder fwd);

}  // namespace tarnvik::scriptorium::worker
