// The hand-off tasks, the shell's worker handle and the worker's start at boot.
#include <exception>
#include <utility>

#include "scriptorium/worker/build.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"

namespace tarnvik::ui::common {
// Either a running research worker, or (for a fed handle) only a progress sender.
struct ScriptoriumWorker::Core {
    // Filled only by `wrap_worker`; a core from `new_scriptorium_worker` leaves it empty, and
    // `research_worker` tells the two kinds of handle apart by that.
    std::optional<scriptorium::worker::ScriptoriumWorker> worker;
    runtime::Sender<JobProgress> feed;
};
}  // namespace tarnvik::ui::common

namespace tarnvik::ui::research {
namespace {
namespace sm = research::scriptorium_msg;
namespace rw = scriptorium::worker;
}  // namespace

common::ScriptoriumWorker wrap_worker(rw::ScriptoriumWorker worker) {
    common::ScriptoriumWorker w;
    // Taken before `worker` is moved into the core below, since its members cannot be relied on
    // after the move.
    w.progress_rx = worker.progress_rx;
    w.core = std::make_shared<common::ScriptoriumWorker::Core>();
    w.core->worker = std::move(worker);
    return w;
}

// The result points into the shared core, so it is valid only while some copy of the handle keeps
// that core alive.
const rw::ScriptoriumWorker* research_worker(const common::ScriptoriumWorker& w) {
    if (!w.core || !w.core->worker) return nullptr;
    return &*w.core->worker;
}

ScriptoriumTask commission_job_task(std::string job_id, common::ResearchQuestion question,
                                    common::ScriptoriumWorker worker) {
    return ScriptoriumTask::perform(
        "scriptorium_commission", runtime::PoolKind::Blocking,
        [job_id = std::move(job_id), question = std::move(question),
         worker = std::move(worker)]() mutable -> ScriptoriumPanelMessage {
            const rw::ScriptoriumWorker* w = research_worker(worker);
            // `job_id` is passed without a move because the success reply below still needs it. A
            // handle with no worker behind it gives the same kind of error as a closed channel, so
            // the caller handles one failure path.
            rw::HandOff r = w ? w->submit_job(job_id, std::move(question))
                              : rw::HandOff(Err(std::string(rw::kChannelClosedText)));
            // Gives up this task's share of the core once the hand-off has answered; `w` may
            // dangle from here on, so nothing below uses it.
            worker = {};
            if (!r) return sm::JobLaunched{common::TextResult<std::string>(Err(r.error()))};
            return sm::JobLaunched{common::TextResult<std::string>(std::move(job_id))};
        });
}

ScriptoriumTask cancel_job_task(std::string job_id, common::ScriptoriumWorker worker) {
    return ScriptoriumTask::perform(
        "scriptorium_cancel", runtime::PoolKind::Blocking,
        [job_id = std::move(job_id),
         worker = std::move(worker)]() mutable -> ScriptoriumPanelMessage {
            const rw::ScriptoriumWorker* w = research_worker(worker);
            rw::HandOff r =
                w ? w->cancel_job(job_id) : rw::HandOff(Err(std::string(rw::kChannelClosedText)));
            // As in the commission task, the share goes before the reply is built and `w` is dead
            // afterwards.
            worker = {};
            if (!r) return sm::JobCancelled{common::TextResult<std::string>(Err(r.error()))};
            return sm::JobCancelled{common::TextResult<std::string>(std::move(job_id))};
        });
}

common::ScriptoriumWorker new_scriptorium_worker() {
    auto ch = runtime::bounded_channel<common::JobProgress>(rw::kProgressCapacity);
    common::ScriptoriumWorker w;
    w.core = std::make_shared<common::ScriptoriumWorker::Core>();
    w.core->feed = std::move(ch.tx);
    w.progress_rx = std::make_shared<common::SharedProgressReceiver>(std::move(ch.rx));
    return w;
}

bool publish_progress(const common::ScriptoriumWorker& worker, common::JobProgress item) {
    // A handle from `wrap_worker` has a core but no sender, so items cannot be injected into a
    // real worker's stream.
    if (!worker.core || !worker.core->feed) return false;
    return worker.core->feed.send(std::move(item));
}

}  // namespace tarnvik::ui::research
