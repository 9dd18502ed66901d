/*
 * Maps the record enums to their stored names and back, and delivers the progress reports of a
 * running job. Names come from tables indexed by enumerator value; the parsers go the other way by
 * comparing lower-cased text and ending in a default. log_pipeline_line formats a text and passes
 * it to make_job_progress, which builds one StageEvent and calls the runtime's callback before
 * returning. apply_job_progress is a separate path that writes a report into a ResearchJob.
 */
#include "scriptorium/records.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "db/agentic/types.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {
namespace {
// Entries follow the declaration order of the enum, since the lookups index by its numeric value:
// Validation is 3 and reads the fourth entry. Changing the order on one side alone compiles but
// gives wrong names.
constexpr std::array<std::string_view, 5> kArtifactNames = {"Discovery", "Thesis", "Article",
                                                            "Validation", "Brief"};
constexpr std::array<std::string_view, 3> kTierNames = {"High", "Core", "Swift"};
constexpr std::array<std::string_view, 5> kLayerStateNames = {"Pending", "Running", "Complete",
                                                              "Failed", "Skipped"};
constexpr std::array<std::string_view, 12> kLayerNames = {
    "Escopo",  "Prior art",      "Fontes",  "Triagem", "Pesquisa paralela", "Cross-check",
    "Síntese", "Revisão humana", "Sandbox", "Render",  "Persistência",      "Curadoria futura"};
constexpr size_t kMaxMessageScalars = 300;

float clamp_fraction(float pct) {
    if (std::isnan(pct)) return pct;
    if (pct < 0.0f) return 0.0f;
    if (pct > 1.0f) return 1.0f;
    return pct;
}
}  // namespace

// The index is not range-checked, here or in the next two lookups, so the value must be a declared
// enumerator.
std::string_view artifact_type_variant_name(ArtifactType t) {
    return kArtifactNames[static_cast<size_t>(t)];
}
std::string_view research_tier_variant_name(ResearchTier t) {
    return kTierNames[static_cast<size_t>(t)];
}
std::string_view layer_state_variant_name(LayerState s) {
    return kLayerStateNames[static_cast<size_t>(s)];
}
std::span<const std::string_view> artifact_type_names() {
    return kArtifactNames;
}
std::span<const std::string_view> research_tier_names() {
    return kTierNames;
}

ArtifactType parse_artifact_type(std::string_view text) {
    const std::string lower = text::unicode_lower(text);
    if (lower == "brief") return ArtifactType::Brief;
    if (lower == "thesis") return ArtifactType::Thesis;
    if (lower == "article") return ArtifactType::Article;
    if (lower == "validation") return ArtifactType::Validation;
    // "discovery" has no test of its own and arrives here like an unknown text, so a new type
    // needs its own line above.
    return ArtifactType::Discovery;
}

ResearchTier parse_research_tier(std::string_view text) {
    const std::string lower = text::unicode_lower(text);
    if (lower == "rg" || lower == "max" || lower == "high" || lower == "research-grade")
        return ResearchTier::High;
    if (lower == "lite" || lower == "swift") return ResearchTier::Swift;
    return ResearchTier::Core;
}

std::string_view layer_display_name(uint8_t layer) {
    if (layer >= 1 && layer <= 12) return kLayerNames[layer - 1u];
    return "Pipeline";
}

void make_job_progress(const ResearchRuntime& rt, uint8_t layer, LayerState state,
                       std::string_view message, std::optional<std::string> source, float pct,
                       double cost_usd) {
    StageEvent ev;
    ev.layer_name = std::string(layer_display_name(layer));
    ev.message = std::string(text::first_scalars(message, kMaxMessageScalars));
    ev.source = std::move(source);
    ev.pct = clamp_fraction(pct);
    ev.state = state;
    ev.layer = layer;
    ev.cost_usd = cost_usd;
    // The pointer may be null or may hold an empty std::function, and calling an empty one throws,
    // hence both tests. The event is a local passed by reference, so a callback must copy what it
    // keeps.
    if (rt.on_progress && *rt.on_progress) (*rt.on_progress)(ev);
}

void log_pipeline_line(const ResearchRuntime& rt, std::string_view stage_key, uint8_t layer,
                       LayerState state, std::string_view text, float pct) {
    // The prefix counts towards the message limit: key "triage" adds nine characters, which leaves
    // 291 of the 300 for the text.
    make_job_progress(rt, layer, state, fmt::format("[{}] {}", stage_key, text), std::nullopt, pct,
                      0.0);
}

void apply_job_progress(ResearchJob& job, uint8_t layer, LayerState state, std::string_view message,
                        float pct) {
    job.layer_states[layer] = state;
    // Complete forces a full bar whatever pct says, while Failed at 0.4 stays at 0.4. Each report
    // replaces the layer's previous one.
    job.layer_progress[layer] = state == LayerState::Complete ? 1.0f : clamp_fraction(pct);
    job.layer_messages[layer] = std::string(message);
    job.current_layer = layer;
}

}  // namespace tarnvik::scriptorium
