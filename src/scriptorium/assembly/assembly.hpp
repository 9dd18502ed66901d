#pragma once
// Puts the research machinery together from the current settings and keys: the research
// store on the database pool (its schema brought up to date), the provider labels, the
// arXiv adapter with its own HTTP client and the four language-model roles (triage, the
// two engines, synthesis). The caller hands the runtime and the labels to a new worker.
// Every call builds everything anew; nothing is cached between calls.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "scriptorium/arxiv/arxiv.hpp"
#include "scriptorium/runtime.hpp"
#include "scriptorium/settings/hosts.hpp"
#include "scriptorium/settings/settings.hpp"

namespace tarnvik::scriptorium::assembly {

// The research client's user agent: product, version and a contact address for arXiv.
inline constexpr std::string_view kResearchUserAgent =
    "TarnvikRuvuze-Scriptorium/1.0 (scriptorium@tarnvik.org)";
inline constexpr std::chrono::seconds kResearchClientTimeout{30};

struct AssemblyOptions {
    settings::ResearchHosts hosts = settings::ResearchHosts::public_defaults();
    // The keys the caller has read; none: no keys.
    settings::CredentialReader read_credential;
    // Tests: trust this CA file instead of the system store (verification stays on).
    std::string ca_file;
    // The pause after each arXiv read; tests pass one that records instead of waiting.
    arxiv::Pause arxiv_pause = arxiv::wait_on_cancel;
};

struct AssembledRuntime {
    // sources = [arXiv]; engines = [engine-a, engine-b]; store and progress_store one
    // object; on_progress does nothing (the worker replaces it per job).
    ResearchRuntime runtime;
    // The configured providers' model labels ("openai:gpt-…"), sorted, no duplicates.
    std::vector<std::string> provider_labels;
};

// Settings, labels, store and schema, arXiv client and adapter, the four roles, in that
// order; the first failure is the call's error text (schema errors unchanged, "não foi
// possível criar o cliente do arXiv: {}", "não foi possível criar o cliente do
// Scriptorium: {}"). Blocks on the schema step: call it off the GUI thread at start-up.
// Without any cloud key it still succeeds, with no labels.
Result<AssembledRuntime, std::string> assemble_research_runtime(
    db::DbPool pool, const AssemblyOptions& options = {});

}  // namespace tarnvik::scriptorium::assembly
