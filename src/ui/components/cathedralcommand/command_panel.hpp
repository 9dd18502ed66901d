#pragma once
// Stand-in for the home command panel, until the home issue builds it: the panel state
// with the fields the shell and the subscription read, and its update. A poll answers with
// an empty snapshot that is no longer checking; the sovereignty figures are not computed.
#include <optional>
#include <vector>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/message.hpp"
#include "ui/state/neighbours/brains.hpp"

namespace tarnvik::ui::components::cathedralcommand {

using state::CathedralCommandMessage;

struct CommandPanelState {
    std::vector<state::LedgerEntry> activity;
    state::ProviderCredentials credentials;
    std::optional<state::Instant> last_poll;
    state::SovereigntySnapshot snapshot;
    std::optional<db::DbPool> pool;
};

using CommandTask = runtime::Task<CathedralCommandMessage>;

// The last snapshot kept process-wide, or a default one marked as checking.
CommandPanelState new_cathedral_command(std::optional<db::DbPool> pool,
                                        state::ProviderCredentials credentials);

// PollTick and SnapshotLoaded (the shell handles Go itself).
CommandTask cathedral_command_update(CommandPanelState& s, CathedralCommandMessage m);

}  // namespace tarnvik::ui::components::cathedralcommand
