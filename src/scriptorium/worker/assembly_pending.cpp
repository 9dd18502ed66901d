// Replaced by the real assembly at merge: the store and its schema step for real, no
// sources, no engines and no provider labels yet, so every job ends at the sourcing layer.
#include <memory>
#include <utility>

#include "scriptorium/store.hpp"
#include "scriptorium/worker/assembly.hpp"

namespace tarnvik::scriptorium {

Result<AssembledRuntime, std::string> assemble_research_runtime(db::DbPool pool) {
    auto store = std::make_shared<LocalResearchStore>(pool);
    if (auto st = ensure_scriptorium_schema(pool); !st) return Err(st.error().text());
    AssembledRuntime out;
    out.runtime.store = store;
    out.runtime.progress_store = store;
    out.runtime.on_progress = std::make_shared<const ProgressCallback>([](const StageEvent&) {});
    return out;
}

}  // namespace tarnvik::scriptorium
