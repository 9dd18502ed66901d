#pragma once
// The home command panel's summary of the workspace: how many brain sources are usable, whether
// the machine can work offline, how much memory and recent activity exist and what the
// savings ledger holds, folded into one index from 0 to 1. The load only reads; every failed
// statement counts as zero (or an empty activity list) and the load goes on.
#include <optional>
#include <utility>
#include <vector>

#include "ai/gguf/status.hpp"
#include "db/pool.hpp"
#include "ui/common/brains.hpp"
#include "ui/screens/home/message.hpp"

namespace tarnvik::ui::home {

using SnapshotAndActivity =
    std::pair<common::SovereigntySnapshot, std::vector<common::LedgerEntry>>;

// Shown before the first load and after a load that failed as a whole: every figure 0, four
// brains in total, checking.
common::SovereigntySnapshot default_snapshot();

// 0.4 x live brains / 8, 0.2 for an offline brain, 0.2 x min(memories / 50, 1) and
// 0.2 x min(sessions of the last day / 10, 1).
double sovereignty_index(const common::SovereigntySnapshot& s);

// Reads the database (when there is one) and takes the flags from the credentials and the
// local runtime's status. Runs on the blocking pool with its own copies.
SnapshotAndActivity load_sovereignty_snapshot(const std::optional<db::DbPool>& pool,
                                              const common::ProviderCredentials& credentials,
                                              const ai::gguf::GgufRuntimeStatus& runtime);
SnapshotAndActivity load_sovereignty_snapshot(const std::optional<db::DbPool>& pool,
                                              const common::ProviderCredentials& credentials);

}  // namespace tarnvik::ui::home
