#include "ui/app/clipboard.hpp"

#include <memory>
#include <mutex>

namespace tarnvik::ui::app {
namespace {
std::mutex g_mu;
ClipboardWriter g_writer;
}  // namespace

void set_clipboard_writer(ClipboardWriter writer) {
    std::lock_guard lock(g_mu);
    g_writer = std::move(writer);
}

state::AppTask copy_to_clipboard_task(std::string text) {
    state::AppTask t;
    t.push_job({"clipboard.copy", runtime::PoolKind::Blocking, true,
                [text = std::move(text)]() -> std::optional<state::Message> {
                    ClipboardWriter w;
                    {
                        std::lock_guard lock(g_mu);
                        w = g_writer;
                    }
                    if (w) w(text);
                    return std::nullopt;
                }});
    return t;
}

}  // namespace tarnvik::ui::app
