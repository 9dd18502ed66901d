// The Settings screen's facts job (see system_facts.hpp).
#include "ui/state/system_facts.hpp"

#include <filesystem>
#include <utility>

#include "ui/screens/settings/jobs.hpp"

namespace tarnvik::ui::state {

AppTask system_facts_task(const AppState& s) {
    std::optional<std::filesystem::path> db_path;
    // Only the path is taken from the pool, and on the calling thread. Without a pool it stays
    // empty and the job still runs, so the engine facts are loaded either way.
    if (s.pool) db_path = s.pool->path();
    // The path and the configured engine are captured by value, so the job does not read the state
    // from its pool thread.
    return AppTask::perform("settings.system_facts", runtime::PoolKind::Blocking,
                            [db_path, configured = s.diffusion_engine_bin]() -> Message {
                                auto facts = settings::load_system_facts(db_path, configured);
                                return msg::SystemFactsLoaded{std::move(facts.db_path),
                                                              std::move(facts.engine_path),
                                                              std::move(facts.engine_candidate)};
                            });
}

}  // namespace tarnvik::ui::state
