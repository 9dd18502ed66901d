#pragma once
// `Services`: what the state's tasks reach beyond the state itself and what a test must be
// able to replace: the toolkit's fonts, clipboard and file dialog, the chat's request seams
// and the home panel's last snapshot. One value lives in the state: the window fills the
// toolkit members when it starts, and each test builds its own, so nothing of it is
// process-wide and nothing leaks from one test case into the next.
//
// The update reads a member when it builds a task and moves a copy into the job, so a job
// never looks back at the state from its pool thread. A new seam (hub hosts, engine paths,
// download roots) is one more member whose default is the production one.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scriptorium/worker/build.hpp"
#include "ui/diagnostics/save_choice.hpp"
#include "ui/screens/chat/request_task.hpp"
#include "ui/screens/home/command_panel.hpp"
#include "ui/screens/panels/endpoints.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

// Loads one embedded font into the toolkit (on the GUI thread).
using FontLoader = std::function<common::TextResult<void>(std::string_view font)>;

// Writes the standard clipboard (on the GUI thread).
using ClipboardWriter = std::function<void(const std::string&)>;

// Assembles the research runtime and starts its worker (at boot on the blocking pool, on a
// re-arm on the GUI thread) with the keys the reader gives.
using ResearchWorkerBuilder =
    std::function<Result<scriptorium::worker::ScriptoriumWorker, std::string>(
        const db::DbPool&, const scriptorium::settings::CredentialReader&)>;

// Asks the operator for one existing file and waits for the answer; none when the dialog
// closed without one. Called on a worker thread.
using ChatFilePicker = std::function<std::optional<std::filesystem::path>()>;

struct Services {
    // Without one every font load reports an error, which the update ignores.
    FontLoader load_font;
    // Without one copies are dropped.
    ClipboardWriter write_clipboard;
    // Without one nothing is ever chosen.
    ChatFilePicker pick_file;
    // The save dialog of the support report; without one no dialog can be shown.
    diagnostics::SaveFileChooser choose_save_file;
    // The stream opener, the brains' clients and the merge period of every chat turn; the
    // defaults are the production ones.
    chat::ChatRequestSeams chat;
    // The home panel's last settled snapshot, so a panel built later starts from it.
    std::shared_ptr<home::SnapshotCache> command_snapshots =
        std::make_shared<home::SnapshotCache>();
    // The provider bases and local server ports of the settings panels' tests and syncs.
    panels::PanelEndpoints panel_endpoints;
    // The research runtime's assembly and worker start.
    ResearchWorkerBuilder build_research_worker = &scriptorium::worker::scriptorium_runtime_build;
    // What start-up could not do (the keyring), said once in the first state's notice.
    std::optional<common::UiText> startup_notice;
};

}  // namespace tarnvik::ui::state
