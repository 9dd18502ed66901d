/*
 * Turns each stage event of a job into an update of its record in the shared table and an item on
 * the progress channel, giving up on either rather than waiting. The two are independent: a busy
 * table still lets the item through, and a full channel leaves the table update in place.
 */
#include "scriptorium/worker/forwarder.hpp"

#include <cmath>
#include <utility>

namespace tarnvik::scriptorium::worker {

double max_cost(double recorded, double reported) {
    // A comparison with NaN is false, so without this test a recorded NaN would be returned and
    // stick for good.
    if (std::isnan(recorded)) return reported;
    if (std::isnan(reported)) return recorded;
    return recorded < reported ? reported : recorded;
}

void forward_job_progress(const JobForwarder& fwd, const StageEvent& event) {
    if (fwd.jobs) {
        std::unique_lock lock(fwd.jobs->mu, std::try_to_lock);
        if (lock.owns_lock()) {
            auto it = fwd.jobs->value.find(fwd.job_id);
            if (it != fwd.jobs->value.end()) {
                ResearchJob& job = it->second;
                job.current_layer = event.layer;
                // The recorded cost does not fall: 0.30 followed by a report of 0.20 stays 0.30.
                job.cost_so_far_usd = max_cost(job.cost_so_far_usd, event.cost_usd);
                apply_job_progress(job, event.layer, event.state, event.message, event.pct);
            }
        }
    }
    JobProgress item;
    item.job_id = fwd.job_id;
    item.layer = event.layer;
    item.layer_name = event.layer_name;
    item.state = event.state;
    item.pct = event.pct;
    item.message = event.message;
    item.cost_usd = event.cost_usd;
    item.source = event.source;
    item.terminal = false;
    // Full or closed: the item is dropped; the live view above already has the report.
    (void)fwd.progress_tx.try_send(std::move(item));
}

std::shared_ptr<const ProgressCallback> forwarder_callback(JobForwarder fwd) {
    auto shared = std::make_shared<const JobForwarder>(std::move(fwd));
    return std::make_shared<const ProgressCallback>(
        [shared](const StageEvent& e) { forward_job_progress(*shared, e); });
}

}  // namespace tarnvik::scriptorium::worker
