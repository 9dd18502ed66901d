// Attaching a file to the next prompt (see chat.hpp).
#include "ui/screens/chat/attachment_job.hpp"
#include "ui/state/chat.hpp"

namespace tarnvik::ui::state {

// Runs the file picker and then the loading of the chosen file on the Io pool. A missing picker
// and a pick without a path both give ChatFileLoaded a successful but empty result, so neither is
// reported as an error.
AppTask pick_chat_attachment(const Services& services) {
    return AppTask::perform(
        "chat.attach_file", runtime::PoolKind::Io, [picker = services.pick_file]() -> Message {
            std::optional<std::filesystem::path> path;
            if (picker) path = picker();
            if (!path) {
                return msg::ChatFileLoaded{
                    TextResult<std::optional<ChatAttachment>>(std::optional<ChatAttachment>())};
            }
            return msg::ChatFileLoaded{chat::load_chat_attachment(*path)};
        });
}

}  // namespace tarnvik::ui::state
