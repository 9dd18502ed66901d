#include "ui/app/boot.hpp"

#include <string>

#include "ui/state/startup_tasks.hpp"

namespace tarnvik::ui::app {
namespace {

state::AppTask font_load_task(std::string_view font, state::FontLoader loader) {
    state::AppTask t;
    t.push_job({"font.load:" + std::string(font), runtime::PoolKind::Blocking, true,
                [font, loader = std::move(loader)]() -> std::optional<state::Message> {
                    if (!loader)
                        return state::Message{
                            state::msg::FontLoaded{Err(std::string("no font loader"))}};
                    return state::Message{state::msg::FontLoaded{loader(font)}};
                }});
    return t;
}

}  // namespace

state::AppTask panels_bootstrap_task() {
    state::AppTask t;
    t.push_job({"panels.bootstrap", runtime::PoolKind::Blocking, true,
                []() -> std::optional<state::Message> {
                    return state::Message{state::msg::Module{state::panels_msg::Bootstrap{}}};
                }});
    return t;
}

std::pair<state::AppState, state::AppTask> app_boot(std::optional<db::DbPool> pool,
                                                    state::Services services) {
    std::vector<state::AppTask> tasks;
    for (auto font : kBootFonts) tasks.push_back(font_load_task(font, services.load_font));
    tasks.push_back(panels_bootstrap_task());
    state::AppState s = state::new_app_state(std::move(pool), std::move(services));
    tasks.push_back(components::zuvezapanel::embeddings_upgrade_task(s.pool));
    if (s.pool)
        tasks.push_back(components::scriptoriumpanel::scriptorium_worker_start_task(
            *s.pool, s.services.build_research_worker));
    return {std::move(s), state::AppTask::batch(std::move(tasks))};
}

}  // namespace tarnvik::ui::app
