#include "ui/app/boot.hpp"

#include <mutex>
#include <string>

namespace tarnvik::ui::app {
namespace {

std::mutex g_font_mu;
FontLoader g_font_loader;

state::AppTask font_load_task(std::string_view font) {
    state::AppTask t;
    t.push_job({"font.load:" + std::string(font), runtime::PoolKind::Blocking, true,
                [font]() -> std::optional<state::Message> {
                    FontLoader loader;
                    {
                        std::lock_guard lock(g_font_mu);
                        loader = g_font_loader;
                    }
                    if (!loader)
                        return state::Message{
                            state::msg::FontLoaded{Err(std::string("no font loader"))}};
                    return state::Message{state::msg::FontLoaded{loader(font)}};
                }});
    return t;
}

}  // namespace

void set_font_loader(FontLoader loader) {
    std::lock_guard lock(g_font_mu);
    g_font_loader = std::move(loader);
}

state::AppTask panels_bootstrap_task() {
    state::AppTask t;
    t.push_job({"panels.bootstrap", runtime::PoolKind::Blocking, true,
                []() -> std::optional<state::Message> {
                    return state::Message{state::msg::Module{state::panels_msg::Bootstrap{}}};
                }});
    return t;
}

std::pair<state::AppState, state::AppTask> app_boot(std::optional<db::DbPool> pool) {
    std::vector<state::AppTask> tasks;
    for (auto font : kBootFonts) tasks.push_back(font_load_task(font));
    tasks.push_back(panels_bootstrap_task());
    state::AppState s = state::new_app_state(std::move(pool));
    tasks.push_back(components::zuvezapanel::embeddings_upgrade_task(s.pool));
    if (s.pool)
        tasks.push_back(components::scriptoriumpanel::scriptorium_worker_start_task(*s.pool));
    return {std::move(s), state::AppTask::batch(std::move(tasks))};
}

}  // namespace tarnvik::ui::app
