#pragma once
// The home command panel's state and its update: a poll on the Home screen loads the
// sovereignty snapshot on the blocking pool (every 0.8 s while checking, else every 30 s);
// the last settled snapshot is kept for a panel built later.
#include <memory>
#include <optional>
#include <vector>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/screen_update.hpp"
#include "ui/screens/home/message.hpp"

namespace tarnvik::ui::home {

using home::CathedralCommandMessage;

// The last snapshot that finished checking, shared by the panels of one window (it lives in
// the window's services) so a panel built later starts from it. GUI thread only.
struct SnapshotCache {
    std::optional<common::SovereigntySnapshot> last;
};

struct CommandPanelState {
    std::vector<common::LedgerEntry> activity;
    common::ProviderCredentials credentials;
    // How far the keys behind `credentials` are known: until they are read, no key found is
    // no key missing.
    common::KeysRead keys;
    std::optional<common::Instant> last_poll;
    common::SovereigntySnapshot snapshot;
    std::optional<db::DbPool> pool;
    std::shared_ptr<SnapshotCache> cache;  // none: nothing is kept for a later panel
};

using CommandTask = runtime::Task<CathedralCommandMessage>;

// Starts from the cache's last snapshot, or a default one marked as checking, with no
// credentials until the shell offers them (credentials_changed).
CommandPanelState new_cathedral_command(std::optional<db::DbPool> pool,
                                        std::shared_ptr<SnapshotCache> cache);

// The credentials were read again: the panel takes them and how far their keys are known,
// and its next poll reads the snapshot at once.
void credentials_changed(CommandPanelState& s, common::ProviderCredentials credentials,
                         common::KeysRead keys);

using CommandUpdate = shell::ScreenUpdate<CathedralCommandMessage>;

// What the command panel's update may use beside its state: nothing yet.
struct HomeContext {};

// PollTick and SnapshotLoaded change the panel; Go asks the shell for the chosen route.
CommandUpdate home_update(CommandPanelState& s, CathedralCommandMessage m, const HomeContext& ctx);

}  // namespace tarnvik::ui::home
