#pragma once
// What the worker's start needs from the research assembly: the runtime with its
// components, built from the research settings and keys, and the labels of the configured
// providers that the ledger checks when a job opens. Runs synchronously; its error is one
// operator text.
#include <string>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {

struct AssembledRuntime {
    ResearchRuntime runtime;
    std::vector<std::string> provider_labels;
};

Result<AssembledRuntime, std::string> assemble_research_runtime(db::DbPool pool);

}  // namespace tarnvik::scriptorium
