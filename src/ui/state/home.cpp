// Whole-state services of the home screens (see home.hpp); the reopening of a stored
// session is in reopen_session.cpp, the research re-arm in rearm.cpp.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "ai/routing.hpp"
#include "ui/screens/settings/jobs.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {

// ImageLab shares group 2 with Templates. A screen added to the enum without a case here falls to
// the default and belongs to no group.
std::optional<size_t> nav_group_item(Screen screen) {
    switch (screen) {
        case Screen::Command:
            return 0;
        case Screen::Brains:
        case Screen::Council:
            return 1;
        case Screen::Templates:
        case Screen::ImageLab:
            return 2;
        case Screen::History:
        case Screen::ZuvezaMap:
            return 3;
        case Screen::CostRollup:
        case Screen::Settings:
            return 4;
        default:
            return std::nullopt;
    }
}

void rebuild_sidebar_split(AppState& s) {
    // In a 1200 wide window a sidebar of 240 gives 0.2 and is kept, 60 gives 0.05 and becomes 0.1,
    // and 700 gives about 0.58 and becomes 0.45.
    float ratio = s.sidebar_width / s.window_width;
    ratio = std::max(ratio, 0.1f);
    ratio = std::min(ratio, 0.45f);
    // Builds a new pane state, so the split held before is replaced and not adjusted.
    s.panes = PaneGridState::side_by_side(ratio);
}

AppTask system_facts_task(const AppState& s) {
    std::optional<std::filesystem::path> db_path;
    // Without a pool the path stays empty and the job still runs, with the engine setting alone.
    if (s.pool) db_path = s.pool->path();
    return AppTask::perform("settings.system_facts", runtime::PoolKind::Blocking,
                            [db_path, configured = s.diffusion_engine_bin]() -> Message {
                                auto facts = layout::load_system_facts(db_path, configured);
                                return msg::SystemFactsLoaded{std::move(facts.db_path),
                                                              std::move(facts.engine_path),
                                                              std::move(facts.engine_candidate)};
                            });
}

}  // namespace tarnvik::ui::state
