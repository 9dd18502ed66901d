#pragma once
// Stand-in records of subsystems that are not built yet, with the fields and variant order
// their owners give them: the local runtime's hardware profile (Gpu, HardwareProfile,
// BackendDevice), the memory's kinds and consolidation counts, and the research records
// with the worker handle. They travel inside messages, so the message vocabulary needs them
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

enum class ArtifactType : uint8_t { Discovery, Thesis, Article, Validation, Brief };
enum class ResearchTier : uint8_t { High, Core, Swift };
enum class LayerState : uint8_t { Pending, Running, Complete, Failed, Skipped };
std::string_view artifact_type_variant_name(ArtifactType t);
std::string_view research_tier_variant_name(ResearchTier t);
std::string_view layer_state_variant_name(LayerState s);

struct ResearchQuestion {
    std::string raw_prompt;
    std::string refined;
    std::string scope;
    ArtifactType artifact_type = ArtifactType::Discovery;
    std::optional<std::pair<std::string, std::string>> temporal_range;
    std::vector<std::string> domain_filters;
    std::vector<std::string> excluded_sources;
    double budget_usd = 0.0;
    ResearchTier tier = ResearchTier::Core;
    std::string commissioned_by;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> parent_task_id;
    template <class V>
    void fields(V& v) const {
        v("raw_prompt", raw_prompt);
        v("refined", refined);
        v("scope", scope);
        v("artifact_type", artifact_type);
        v("temporal_range", temporal_range);
        v("domain_filters", domain_filters);
        v("excluded_sources", excluded_sources);
        v("budget_usd", budget_usd);
        v("tier", tier);
        v("commissioned_by", commissioned_by);
        v("parent_session_id", parent_session_id);
        v("parent_task_id", parent_task_id);
    }
    static constexpr std::string_view kName = "ResearchQuestion";
};

struct Source {
    std::string id;
    std::optional<std::string> doi;
    std::optional<std::string> url;
    std::string title;
    std::vector<std::string> authors;
    std::optional<std::string> venue;
    std::optional<int32_t> year;
    std::string abstract_text;
    std::string source_tier;
    double relevance_score = 0.0;
    template <class V>
    void fields(V& v) const {
        v("id", id);
        v("doi", doi);
        v("url", url);
        v("title", title);
        v("authors", authors);
        v("venue", venue);
        v("year", year);
        v("abstract_text", abstract_text);
        v("source_tier", source_tier);
        v("relevance_score", relevance_score);
    }
    static constexpr std::string_view kName = "Source";
};

struct Claim {
    std::string claim_text;
    std::string status;
    double confidence = 0.0;
    std::vector<std::string> confirming_sources;
    std::vector<std::string> contesting_sources;
    template <class V>
    void fields(V& v) const {
        v("claim_text", claim_text);
        v("status", status);
        v("confidence", confidence);
        v("confirming_sources", confirming_sources);
        v("contesting_sources", contesting_sources);
    }
    static constexpr std::string_view kName = "Claim";
};

struct ResearchBundle {
    std::string id;
    std::string job_id;
    ResearchQuestion question;
    ArtifactType artifact_type = ArtifactType::Discovery;
    std::string artifact_markdown;
    std::vector<Source> sources;
    std::vector<Claim> claims;
    std::vector<std::string> engines_used;
    double cost_usd = 0.0;
    uint64_t duration_ms = 0;
    std::string content_hash;
    ResearchTier tier = ResearchTier::Core;
    std::string commissioned_by;
    bool dpo_candidate = false;
    int64_t created_at = 0;
    int64_t stale_after = 0;
    template <class V>
    void fields(V& v) const {
        v("id", id);
        v("job_id", job_id);
        v("question", question);
        v("artifact_type", artifact_type);
        v("artifact_markdown", artifact_markdown);
        v("sources", sources);
        v("claims", claims);
        v("engines_used", engines_used);
        v("cost_usd", cost_usd);
        v("duration_ms", duration_ms);
        v("content_hash", content_hash);
        v("tier", tier);
        v("commissioned_by", commissioned_by);
        v("dpo_candidate", dpo_candidate);
        v("created_at", created_at);
        v("stale_after", stale_after);
    }
    static constexpr std::string_view kName = "ResearchBundle";
};

struct JobProgress {
    std::string job_id;
    uint8_t layer = 0;
    std::string layer_name;
    LayerState state = LayerState::Pending;
    float pct = 0.0f;
    std::string message;
    double cost_usd = 0.0;
    std::optional<std::string> source;
    bool terminal = false;
    Box<ResearchBundle> bundle;  // only on the terminal item of a job that produced one
    template <class V>
    void fields(V& v) const {
        v("job_id", job_id);
        v("layer", layer);
        v("layer_name", layer_name);
        v("state", state);
        v("pct", pct);
        v("message", message);
        v("cost_usd", cost_usd);
        v("source", source);
        v("terminal", terminal);
        v("bundle", bundle);
    }
    static constexpr std::string_view kName = "JobProgress";
};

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
