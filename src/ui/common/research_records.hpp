#pragma once
// The research records that travel inside the messages, the Scriptorium's own
// (scriptorium/records.hpp), and the handle of the research worker that the shell starts.
#include <memory>

#include "runtime/channel.hpp"
#include "scriptorium/records.hpp"
#include "ui/common/box.hpp"

namespace tarnvik::ui::common {

using scriptorium::artifact_type_variant_name;
using scriptorium::ArtifactType;
using scriptorium::Claim;
using scriptorium::JobProgress;
using scriptorium::layer_state_variant_name;
using scriptorium::LayerState;
using scriptorium::research_tier_variant_name;
using scriptorium::ResearchBundle;
using scriptorium::ResearchQuestion;
using scriptorium::ResearchTier;
using scriptorium::Source;

// The shared progress receiver of one research worker: the worker's jobs send into it (256
// items) and the "scriptorium-progress" subscription drains it.
using SharedProgressReceiver = runtime::Receiver<JobProgress>;

// The handle of a running research worker. Copies share the same worker. While any copy
// lives, the worker (and with it the sending side of its progress channel) lives.
struct ScriptoriumWorker {
    struct Core;  // the worker itself: its command side and the progress sender
    std::shared_ptr<Core> core;
    std::shared_ptr<SharedProgressReceiver> progress_rx;
    bool same_worker_as(const ScriptoriumWorker& o) const { return core == o.core; }
};

}  // namespace tarnvik::ui::common
