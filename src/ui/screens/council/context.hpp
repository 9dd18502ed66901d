#pragma once
// What the council screen's update may use, built by the shell for each message: the pool,
// the brain catalogue the seats choose from, how far the stored keys are read, the sink of
// the deliberation's events and the workspace an approved plan is written in.
#include <filesystem>
#include <functional>
#include <vector>

#include "ai/catalog.hpp"
#include "db/pool.hpp"
#include "ui/common/brains.hpp"
#include "ui/screens/council/message.hpp"

namespace tarnvik::ui::council {

// Delivers one council message to the window from a job's thread, waiting while the window
// is behind; dropped once the window is gone.
using CouncilSink = std::function<void(council::CouncilMessage)>;

struct CouncilContext {
    const db::DbPool* pool = nullptr;  // none: no database
    // The current catalogue (the credentials' brains and the custom ones); built when asked.
    std::function<std::vector<ai::BrainEntry>()> catalogue;
    // How far the stored keys are read (none: read): until they are, a brain missing from the
    // catalogue may be one whose key is still unknown.
    const common::KeysRead* keys = nullptr;
    CouncilSink sink;
    std::filesystem::path workspace;  // empty: the current directory
};

}  // namespace tarnvik::ui::council
