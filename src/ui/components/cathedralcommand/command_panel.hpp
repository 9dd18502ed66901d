#pragma once
// Stand-in for the home command panel, until the home issue builds it: the panel state
// with the fields the shell and the subscription read, and its update. A poll answers with
// an empty snapshot that is no longer checking; the sovereignty figures are not computed.
#include <memory>
#include <optional>
#include <vector>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/message.hpp"
#include "ui/state/neighbours/brains.hpp"

namespace tarnvik::ui::components::cathedralcommand {

using state::CathedralCommandMessage;

// The last snapshot that finished checking, shared by the panels of one window (it lives in
// the window's services) so a panel built later starts from it. GUI thread only.
struct SnapshotCache {
    std::optional<state::SovereigntySnapshot> last;
};

struct CommandPanelState {
    std::vector<state::LedgerEntry> activity;
    state::ProviderCredentials credentials;
    std::optional<state::Instant> last_poll;
    state::SovereigntySnapshot snapshot;
    std::optional<db::DbPool> pool;
    std::shared_ptr<SnapshotCache> cache;  // none: nothing is kept for a later panel
};

using CommandTask = runtime::Task<CathedralCommandMessage>;

// Starts from the cache's last snapshot, or a default one marked as checking.
CommandPanelState new_cathedral_command(std::optional<db::DbPool> pool,
                                        state::ProviderCredentials credentials,
                                        std::shared_ptr<SnapshotCache> cache);

// PollTick and SnapshotLoaded (the shell handles Go itself).
CommandTask cathedral_command_update(CommandPanelState& s, CathedralCommandMessage m);

}  // namespace tarnvik::ui::components::cathedralcommand
