#include "desktop/startup_links.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "db/brains/brains.hpp"

namespace tarnvik::desktop {
namespace {

// Shared with the move's thread, which may outlive the wait.
struct MoveState {
    std::mutex mutex;
    std::condition_variable finished;
    BuiltinMove result;
    bool done = false;
    std::atomic<bool> abandoned{false};
};

}  // namespace

BuiltinMove move_builtin_credentials(std::chrono::milliseconds wait, std::string_view service) {
    auto state = std::make_shared<MoveState>();
    std::thread([state, service = std::string(service)] {
        BuiltinMove r;
        if (auto reached = process_security::vault_reachable(); !reached)
            r.unreachable = reached.error().text();
        auto moved = process_security::migrate_builtin_credentials(service, &state->abandoned);
        if (moved) {
            r.outcome = Result<size_t, std::string>(*moved);
        } else {
            r.outcome = Result<size_t, std::string>(Err(moved.error().display_chain()));
        }
        std::lock_guard lock(state->mutex);
        state->result = std::move(r);
        state->done = true;
        state->finished.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, wait, [&] { return state->done; })) {
        state->abandoned = true;
        return BuiltinMove{};
    }
    return std::move(state->result);
}

Result<size_t, std::string> move_custom_brain_keys(db::DbConn& conn) {
    auto moved = db::brains::migrate_custom_brain_keys_to_vault(conn);
    if (!moved) return Err(moved.error().display_chain());
    return *moved;
}

}  // namespace tarnvik::desktop
