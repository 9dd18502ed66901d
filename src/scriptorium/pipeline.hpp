#pragma once
// The twelve-layer research pipeline and its bookkeeping: stage progress reports, cost
// charges against the question's budget, the engine fan-out, candidate claims and the
// claim merge. The pipeline runs on the caller's thread; the engines run at once on pool
// threads and are joined in engine order. The job's cancel handle is checked before each
// layer and each component or store call; a cancelled run writes nothing more.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scriptorium/records.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {

inline constexpr double kPriorArtThreshold = 0.85;
inline constexpr size_t kSourcesPerAdapter = 20;
inline constexpr double kFreshSourceRelevance = 0.5;
inline constexpr int64_t kBundleFreshSeconds = 7776000;  // 90 days
inline constexpr double kBudgetToleranceUsd = 1e-6;
inline constexpr size_t kClaimsPerEngine = 3;

// Triage keeps 20, 12 or 6 sources.
size_t triage_limit(ResearchTier tier);

// Updates the live view, writes status, layer and cost to the job row (a failed write is
// dropped) and emits the event with the running cost. Never fails.
void report_stage_progress(ResearchJob& job, const ResearchRuntime& rt, uint8_t layer,
                           LayerState state, std::string_view message, float pct);
// Books one paid stage: refuses a cost that is NaN, infinite or negative, adds it, writes
// the row, then enforces the budget (with a tolerance of 1e-6 dollars).
ResearchStatus charge_stage_cost(ResearchJob& job, const ResearchRuntime& rt,
                                 std::string_view stage_label, double cost);

struct FanOutResult {
    std::vector<EngineOutput> outputs;  // one per engine, in engine order
    size_t succeeded = 0;
};
// Every engine on the same sources at once, each with its own budget; a failed engine
// becomes a placeholder whose error is the operator text of its failure.
FanOutResult run_engine_fan_out(const ResearchQuestion& question,
                                const std::vector<Source>& sources, double per_engine_budget,
                                const ResearchRuntime& rt);

// At most three candidate claims ("unverified", 0.25) from the lines of one analysis that
// begin with "- " or "* ".
std::vector<Claim> extract_bullet_claims(std::string_view analysis);
std::vector<Claim> collect_candidate_claims(const std::vector<EngineOutput>& outputs);
// Appends each claim unless one with the same text is already in the list.
void merge_claims(std::vector<Claim>& claims, const std::vector<Claim>& more);
std::vector<std::string> collect_engines_used(const std::vector<EngineOutput>& outputs);
// Drops sources with an empty id or an id already kept; the order stays.
std::vector<Source> dedupe_sources_by_id(std::vector<Source> sources);

// Runs one job through the twelve layers. The job record is changed in place (status,
// layer, cost, bundle id, finish time). Result: the new bundle, or the stored one of a
// fresh prior-art match, or the error text for the operator.
ResearchResult<ResearchBundle> run_research_pipeline(ResearchJob& job, const ResearchRuntime& rt);

}  // namespace tarnvik::scriptorium
