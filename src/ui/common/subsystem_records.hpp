#pragma once
// The records of other subsystems that travel inside the shell's messages, under the names
// the message vocabulary uses: the local runtime's hardware profile, the memory's kinds and
// consolidation counts, the council's progress events and the research records, all the
// owners' own types. Only the research worker handle is the shell's: it holds the worker
// that the shell starts.
#include <memory>
#include <string_view>

#include "ai/council/events.hpp"
#include "ai/vram/vram.hpp"
#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/kinds.hpp"
#include "runtime/channel.hpp"
#include "scriptorium/records.hpp"
#include "ui/common/box.hpp"

namespace tarnvik::ui::state {

// ---- Local model runtime -------------------------------------------------------------

using ai::vram::Gpu;
using ai::vram::HardwareProfile;

// ---- Zuveza memory ---------------------------------------------------------------------

// The memory store's own kind (one enum for the whole program).
using MemoryKind = db::zuvezas::MemoryKind;
std::string_view memory_kind_variant_name(MemoryKind k);

using db::zuvezas::ConsolidateStats;

// ---- Council ---------------------------------------------------------------------------

// The council engine's own records.
using ai::council::AgreementSummary;
using ai::council::CouncilEvent;
using ai::council::SeatPhase;
namespace council_event = ai::council::council_event;
std::string_view seat_phase_variant_name(SeatPhase p);

// ---- Scriptorium -----------------------------------------------------------------------

// The research records are the Scriptorium's own (scriptorium/records.hpp).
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

}  // namespace tarnvik::ui::state
