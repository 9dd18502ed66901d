#pragma once
// What the chat screen's update may use, built by the shell for each message: the pool, the
// brains' credentials and how far their keys are read, the switches and the mode the routing and
// the system prompt read, the instant of the message, the sink of the request task's events and the
// task's seams, and the file picker.
#include <filesystem>
#include <functional>
#include <optional>

#include "ai/routes.hpp"
#include "db/pool.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/records.hpp"
#include "ui/screens/chat/message.hpp"
#include "ui/screens/chat/request_task.hpp"

namespace tarnvik::ui::chat {

// Asks the operator for one existing file and waits for the answer; none when the dialog
// closed without one. Called on a worker thread.
using ChatFilePicker = std::function<std::optional<std::filesystem::path>()>;

struct ChatContext {
    const db::DbPool* pool = nullptr;  // none: no database
    const ai::ProviderCredentials* credentials = nullptr;
    // How far the keys behind `credentials` are known (none: read); until they are read a
    // brain not found is not known to be missing.
    const common::KeysRead* keys = nullptr;
    common::CouncilMode mode = common::CouncilMode::Geral;
    bool cascade_enabled = false;
    bool economy_output = true;
    common::Instant now{};  // marks a composer edit for the draft autosave
    // The configured local model as last read (the fact the views show); the routing takes
    // it from here and never looks at the file.
    std::optional<std::filesystem::path> local_model;
    // The projector found for that model when it was read (none: no projector).
    std::optional<std::filesystem::path> local_projector;
    // Delivers the request task's events to the window from its thread, waiting while the
    // window is behind; dropped once the window is gone.
    ChatEventSink sink;
    const ChatRequestSeams* seams = nullptr;  // none: the production ones
    ChatFilePicker pick_file;                 // none: nothing is ever chosen
};

}  // namespace tarnvik::ui::chat
