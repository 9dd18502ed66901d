#pragma once
// The research records every part of the Scriptorium shares: the question that enters the
// pipeline, the sources and claims it gathers, the bundle that comes out, and the progress
// events of a running job. Plain values; `fields` lists each record's fields in declaration
// order for the diagnostic rendering of messages and logs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "scriptorium/box.hpp"

namespace tarnvik::scriptorium {

enum class ArtifactType : uint8_t { Discovery, Thesis, Article, Validation, Brief };
enum class ResearchTier : uint8_t { High, Core, Swift };
enum class LayerState : uint8_t { Pending, Running, Complete, Failed, Skipped };

// Variant names, the JSON and database form ("Discovery", "High", "Running", ...).
std::string_view artifact_type_variant_name(ArtifactType t);
std::string_view research_tier_variant_name(ResearchTier t);
std::string_view layer_state_variant_name(LayerState s);
std::span<const std::string_view> artifact_type_names();
std::span<const std::string_view> research_tier_names();

// Case-tolerant parsers of stored and chosen texts (Unicode lower-casing, no trimming);
// anything unknown gives Discovery or Core.
ArtifactType parse_artifact_type(std::string_view text);
ResearchTier parse_research_tier(std::string_view text);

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
    friend bool operator==(const ResearchQuestion&, const ResearchQuestion&) = default;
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
    friend bool operator==(const Source&, const Source&) = default;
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
    friend bool operator==(const Claim&, const Claim&) = default;
};

// One citation of an engine's analysis.
struct CitedSource {
    std::optional<std::string> doi;
    std::optional<std::string> url;
    std::string title;
    std::vector<std::string> claims_referenced;
    friend bool operator==(const CitedSource&, const CitedSource&) = default;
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
    friend bool operator==(const ResearchBundle&, const ResearchBundle&) = default;
};

// What a layer reports while a job runs.
struct StageEvent {
    std::string layer_name;
    std::string message;
    std::optional<std::string> source;
    double cost_usd = 0.0;
    float pct = 0.0f;
    LayerState state = LayerState::Pending;
    uint8_t layer = 0;
};

// One progress item of a job as the worker sends it to the screen.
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

// The display name of a layer ("Escopo" .. "Curadoria futura"; "Pipeline" outside 1..12).
std::string_view layer_display_name(uint8_t layer);

// SHA-256 of the bytes as 64 lower-case hex digits (base/digest).
using tarnvik::sha256_hex;

}  // namespace tarnvik::scriptorium
