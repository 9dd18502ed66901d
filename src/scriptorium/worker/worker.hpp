#pragma once
// The research worker: one command loop and one task per running job, all on the blocking
// pool. The loop takes Start and Cancel commands from a bounded channel (64), opens each
// accepted job as a ledger task and starts its job task; job tasks run the pipeline, write
// the outcome to the store and the ledger and end with one terminal progress item on the
// progress channel (256 items), which the screen drains.
//
// A job's abort is the cancel handle in its copy of the runtime: Cancel takes the job's
// entry out of the task table and sets the handle; the pipeline and its components stop at
// once, and the job task, finding its entry gone, writes the "cancelled" row itself, after
// every write of the pipeline, then closes the ledger task and sends the Skipped item.
//
// The handle can be copied; dropping every copy ends the loop (running jobs still end
// normally and send their terminal items while the progress receiver exists).
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "runtime/channel.hpp"
#include "scriptorium/runtime.hpp"
#include "scriptorium/worker/forwarder.hpp"

namespace tarnvik::scriptorium::worker {

inline constexpr std::string_view kDuplicateJobText = "identificador de pesquisa duplicado";
inline constexpr std::string_view kChannelClosedText = "channel closed";
inline constexpr std::string_view kWorkerGoneText =
    "scriptorium worker encerrou antes de aceitar o job";
inline constexpr std::string_view kDoneText = "Pesquisa concluída";
inline constexpr size_t kTerminalMessageScalars = 500;

using HandOff = Result<void, std::string>;

namespace command {
struct Start {
    std::string job_id;
    ResearchQuestion question;
    runtime::Sender<HandOff> reply;  // one answer, or none when the loop ends first
};
struct Cancel {
    std::string job_id;
};
}  // namespace command
using WorkerCommand = std::variant<command::Start, command::Cancel>;

// The abort handles of the running jobs, by job id.
using TaskTable = Locked<std::map<std::string, runtime::CancelHandle>>;

class ScriptoriumWorker {
  public:
    // Starts the command loop on the blocking pool. The runtime is moved in; each job gets a
    // copy with its own forwarder and cancel handle. Without a pool no ledger call is made.
    static ScriptoriumWorker spawn(ResearchRuntime runtime, std::optional<db::DbPool> pool,
                                   std::vector<std::string> provider_labels);

    // Refuses a known id, sends Start and waits for the loop's answer.
    HandOff submit_job(std::string job_id, ResearchQuestion question) const;
    // Queues Cancel; what it did arrives later as the job's terminal item.
    HandOff cancel_job(std::string job_id) const;

    runtime::Sender<WorkerCommand> cmd_tx;
    std::shared_ptr<runtime::Receiver<JobProgress>> progress_rx;
    std::shared_ptr<JobTable> jobs;
    std::shared_ptr<BundleTable> bundles;
    std::shared_ptr<const ResearchStore> store;
};

// The record of a new job: "queued", layer 0, started now.
ResearchJob new_research_job(std::string job_id, ResearchQuestion question);

}  // namespace tarnvik::scriptorium::worker
