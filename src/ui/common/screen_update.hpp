#pragma once
// How a screen plugs into the shell. A screen's update takes its own state, one of its own
// messages and a small context of what it may use (the pool, the brain catalogue, an event
// sink, services), and returns a `ScreenUpdate`: the task of its own messages, plus the
// requests it makes of the shell for what crosses screens. The shell wraps the screen's
// message type in one `Message` alternative, maps the task, and carries out the requests in
// one exhaustive dispatch; it never looks inside a screen's messages.
//
// `ShellRequest` is closed: a new kind of request is one more alternative here, and the
// shell's dispatch does not compile until it has an arm for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/task.hpp"
#include "scriptorium/records.hpp"
#include "ui/common/language.hpp"
#include "ui/common/screen.hpp"

namespace tarnvik::ui::common {
enum class CouncilMode : uint8_t;
}

namespace tarnvik::ui::shell {

// Go to another route; with a mode, the Council route opens in it.
struct Navigate {
    common::Screen screen;
    std::optional<common::CouncilMode> mode;
};
// Show another route at once, without the loads a navigation starts.
struct ShowScreen {
    common::Screen screen;
};
// The window's theme switched between dark and light.
struct ToggleTheme {};
// The sidebar back at its first width, shown.
struct ResetSidebarWidth {};
// The History list and the sessions lists read the stored sessions again.
struct ReloadSessions {};
// Memories changed: the embeddings of the stored memories are brought up to date.
struct UpgradeEmbeddings {};
// One setting written on the blocking pool; its outcome is told as every write's is.
// `draft_edit` is the composer edit a draft save holds (0 for every other write); `ticket`
// the write's number when the screen took one (0: the shell takes the next).
struct WriteSetting {
    std::string key;
    std::string value;
    uint64_t draft_edit = 0;
    uint64_t ticket = 0;
};
// A setting a screen's job wrote: its outcome (the error text, or none when stored) is told
// as the shell's own writes' are, as made on the current screen. A failure names the setting
// by `control`, the name its control has on that screen (the key without one), and says its
// cause from SQLite's result code `db_code` (0: not SQLite's).
struct SettingWriteOutcome {
    std::string key;
    std::optional<std::string> error;
    std::optional<common::Tr> control = std::nullopt;
    int db_code = 0;
};
// Text for the standard clipboard.
struct Copy {
    std::string text;
};
// Reopen a stored session in the chat.
struct ReopenSession {
    std::string session_id;
};
// Send a prompt from another screen through the chat (the chat route is shown).
struct SendChatPrompt {
    std::string text;
};
// The council's brief handed to the research screen.
struct CommissionResearch {
    std::string brief;
};
// A finished research bundle handed to the council as its evidence.
struct SendBundleToCouncil {
    scriptorium::ResearchBundle bundle;
};
// A setting of the brains that is no key changed (a model, a path, the custom brains, a
// synced list): the screens follow it with the keys already read, with a new research
// worker when asked. No keyring call.
struct BrainSettingsChanged {
    bool new_worker = false;
};
// A stored key changed and is stored by now: the keys are read again off the GUI thread, and
// a new research worker is built with them.
struct ReadKeysAgain {};

// A provider's key was stored outside the Brains screen (the quick key entry): the
// keys are read again for every screen and the research worker, and the provider is tested.
struct ProviderKeyStored {
    std::string_view provider_id;
};
// The Brains screen's download of a catalog model, asked for elsewhere (the how-to-start
// card).
struct DownloadLocalModel {
    std::string_view catalog_id;
};

// The Brains screen's custom brains read again.
struct ReloadCustomBrains {};
// The support report exported to a file the operator picks.
struct ExportSupportReport {};
// The cost figures of the Costs screen read again.
struct LoadCostRollup {};
// The Brains screen's usage ledger read again.
struct ReloadUsageLedger {};
// A tick of the window's clock now, as the tick subscription's: a job's end that the
// shell's tick work should not wait for.
struct Tick {};

using ShellRequest =
    std::variant<Navigate, ShowScreen, ToggleTheme, ResetSidebarWidth, ReloadSessions,
                 UpgradeEmbeddings, WriteSetting, SettingWriteOutcome, Copy, ReopenSession,
                 SendChatPrompt, CommissionResearch, SendBundleToCouncil, BrainSettingsChanged,
                 ReadKeysAgain, ProviderKeyStored, DownloadLocalModel, ReloadCustomBrains,
                 ExportSupportReport, LoadCostRollup, ReloadUsageLedger, Tick>;

// What one screen update returns.
template <class M>
struct ScreenUpdate {
    runtime::Task<M> task;
    std::vector<ShellRequest> requests;

    ScreenUpdate() = default;
    ScreenUpdate(runtime::Task<M> t) : task(std::move(t)) {}  // NOLINT: a task alone converts

    static ScreenUpdate none() { return {}; }

    ScreenUpdate& request(ShellRequest r) {
        requests.push_back(std::move(r));
        return *this;
    }
    ScreenUpdate& and_then(runtime::Task<M> t) {
        task.and_then(std::move(t));
        return *this;
    }
    ScreenUpdate& and_then(ScreenUpdate other) {
        task.and_then(std::move(other.task));
        for (auto& r : other.requests) requests.push_back(std::move(r));
        return *this;
    }
};

}  // namespace tarnvik::ui::shell
