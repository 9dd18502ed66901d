/*
 * Packs one clipboard write into a job that owns its copy of the writer and the text, so running
 * it later needs nothing from `services`.
 */
#include "ui/app/clipboard.hpp"

#include <utility>

namespace tarnvik::ui::app {

state::AppTask copy_to_clipboard_task(const state::Services& services, std::string text) {
    state::AppTask t;
    t.push_job({"clipboard.copy", runtime::PoolKind::Blocking, true,
                [writer = services.write_clipboard,
                 text = std::move(text)]() -> std::optional<state::Message> {
                    if (writer) writer(text);
                    return std::nullopt;
                }});
    return t;
}

}  // namespace tarnvik::ui::app
