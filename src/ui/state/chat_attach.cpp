// Attaching a file to the next prompt (see chat.hpp).
#include <mutex>

#include "ui/chat/attachment_job.hpp"
#include "ui/state/chat.hpp"

namespace tarnvik::ui::state {
namespace {

std::mutex g_picker_mu;
ChatFilePicker g_picker;

ChatFilePicker current_picker() {
    std::lock_guard lock(g_picker_mu);
    return g_picker;
}

}  // namespace

void set_chat_file_picker(ChatFilePicker picker) {
    std::lock_guard lock(g_picker_mu);
    g_picker = std::move(picker);
}

AppTask pick_chat_attachment() {
    return AppTask::perform("chat.attach_file", runtime::PoolKind::Io, []() -> Message {
        std::optional<std::filesystem::path> path;
        if (auto picker = current_picker()) path = picker();
        if (!path) {
            return msg::ChatFileLoaded{
                TextResult<std::optional<ChatAttachment>>(std::optional<ChatAttachment>())};
        }
        return msg::ChatFileLoaded{chat::load_chat_attachment(*path)};
    });
}

}  // namespace tarnvik::ui::state
