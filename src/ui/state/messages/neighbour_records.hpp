#pragma once
// Stand-in records of subsystems that are not built yet, with the fields and variant order
// their owners give them: the local runtime's hardware profile (Gpu, HardwareProfile,
// BackendDevice), the memory's kinds and consolidation counts, and the research worker
// handle. They travel inside messages, so the message vocabulary needs them
// now; each owner replaces its share when it is built. The council's progress events are
// already the council engine's own (ai/council/events.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ai/council/events.hpp"
#include "db/zuvezas/kinds.hpp"
#include "runtime/channel.hpp"
#include "scriptorium/records.hpp"
#include "ui/state/messages/box.hpp"

namespace tarnvik::ui::state {

// ---- Local model runtime -------------------------------------------------------------

// One compute device of the local inference library. Type codes: 0 the CPU; 1, 2, 3
// graphics or accelerator devices (3: memory shared with the system); higher: other kinds.
struct BackendDevice {
    std::string name;
    std::string description;
    std::string backend;
    uint64_t memory_total_bytes = 0;
    uint64_t memory_free_bytes = 0;
    uint32_t type_code = 0;
};

struct Gpu {
    std::string name;
    std::string_view vendor;  // "nvidia", "amd", "apple", "intel" or "desconhecida"
    uint64_t vram_mb = 0;
    bool unified_memory = false;
    std::string gguf_backend;
    template <class V>
    void fields(V& v) const {
        v("name", name);
        v("vendor", vendor);
        v("vram_mb", vram_mb);
        v("unified_memory", unified_memory);
        v("gguf_backend", gguf_backend);
    }
    static constexpr std::string_view kName = "Gpu";
};

struct HardwareProfile {
    uint64_t ram_total_mb = 0;
    uint64_t ram_available_mb = 0;
    uint32_t cpu_cores = 0;
    std::string cpu_brand;
    std::vector<Gpu> gpus;
    template <class V>
    void fields(V& v) const {
        v("ram_total_mb", ram_total_mb);
        v("ram_available_mb", ram_available_mb);
        v("cpu_cores", cpu_cores);
        v("cpu_brand", cpu_brand);
        v("gpus", gpus);
    }
    static constexpr std::string_view kName = "HardwareProfile";
};

// ---- Zuveza memory ---------------------------------------------------------------------

// The memory store's own kind (one enum for the whole program).
using MemoryKind = db::zuvezas::MemoryKind;
std::string_view memory_kind_variant_name(MemoryKind k);

struct ConsolidateStats {
    uint64_t facts_created = 0;
    uint64_t facts_merged = 0;
    uint64_t chunks_retired = 0;
    template <class V>
    void fields(V& v) const {
        v("facts_created", facts_created);
        v("facts_merged", facts_merged);
        v("chunks_retired", chunks_retired);
    }
    static constexpr std::string_view kName = "ConsolidateStats";
};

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
