#include "desktop/startup_links.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "db/brains/brains.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::desktop {
namespace {

// What the wait and the work's thread share; also listed while the work runs, so a process
// that ends during start-up can tell each work to stop.
struct BoundedBase {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> abandoned{false};
};
template <class T>
struct Bounded : BoundedBase {
    std::optional<T> result;
};

std::mutex g_running_mu;
std::vector<std::weak_ptr<BoundedBase>> g_running;

// Runs `work` on a thread of its own and waits at most `wait` for its result; none when it
// still runs by then (it goes on, sees `abandoned` set, and its result is dropped). A
// keyring call cannot be cancelled, so this is how start-up stops waiting for one.
template <class T>
std::optional<T> run_bounded(std::chrono::milliseconds wait,
                             std::function<T(const std::atomic<bool>& abandoned)> work) {
    auto state = std::make_shared<Bounded<T>>();
    {
        std::lock_guard lock(g_running_mu);
        std::erase_if(g_running, [](const auto& w) { return w.expired(); });
        g_running.push_back(state);
    }
    std::thread([state, work = std::move(work)] {
        T r = work(state->abandoned);
        std::lock_guard lock(state->mutex);
        state->result = std::move(r);
        state->done = true;
        state->finished.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, wait, [&] { return state->done; })) {
        state->abandoned = true;
        return std::nullopt;
    }
    return std::move(state->result);
}

using Moved = Result<size_t, std::string>;

}  // namespace

BuiltinMove move_builtin_credentials(std::chrono::milliseconds wait, std::string_view service) {
    struct Found {
        std::optional<std::string> unreachable;
        Moved moved;
    };
    auto found = run_bounded<Found>(
        wait, [service = std::string(service)](const std::atomic<bool>& abandoned) {
            Found f{std::nullopt, Moved(size_t{0})};
            if (auto reached = process_security::vault_reachable(); !reached)
                f.unreachable = reached.error().text();
            auto moved = process_security::migrate_builtin_credentials(service, &abandoned);
            f.moved = moved ? Moved(*moved) : Moved(Err(moved.error().display_chain()));
            return f;
        });
    if (!found) return BuiltinMove{};
    return BuiltinMove{std::move(found->unreachable), std::move(found->moved)};
}

void stop_keyring_moves(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<BoundedBase>> running;
    {
        std::lock_guard lock(g_running_mu);
        for (const auto& w : g_running) {
            if (auto s = w.lock()) running.push_back(std::move(s));
        }
    }
    const auto until = std::chrono::steady_clock::now() + grace;
    for (const auto& s : running) s->abandoned = true;
    for (const auto& s : running) {
        std::unique_lock lock(s->mutex);
        s->finished.wait_until(lock, until, [&] { return s->done; });
    }
}

std::optional<StartupNotice> keyring_notice(const BuiltinMove& builtin, bool custom_timed_out) {
    if (!builtin.outcome) return StartupNotice::KeyringTimedOut;
    if (custom_timed_out) return StartupNotice::CustomKeysTimedOut;
    if (builtin.unreachable) return StartupNotice::KeyringUnavailable;
    return std::nullopt;
}

std::optional<Result<size_t, std::string>> move_custom_brain_keys(db::DbConn conn,
                                                                  std::chrono::milliseconds wait,
                                                                  std::string_view service) {
    // The connection goes with the move: used by its thread only, returned when it ends.
    auto held = std::make_shared<db::DbConn>(std::move(conn));
    return run_bounded<Moved>(
        wait, [held, service = std::string(service)](const std::atomic<bool>& abandoned) -> Moved {
            auto moved = db::brains::migrate_custom_brain_keys_to_vault(*held, service);
            if (!moved) return Err(moved.error().display_chain());
            // Before the window exists no brain save runs, so an entry no row names is what
            // a killed save left. Once start-up stopped waiting the window may be saving one.
            if (!abandoned.load()) {
                auto removed =
                    db::brains::remove_orphan_custom_brain_entries(*held, service, &abandoned);
                if (!removed) {
                    log::warn(log::targets::kDesktop,
                              "Não foi possível limpar credenciais custom órfãs do cofre",
                              {log::display("error", removed.error().display_chain())});
                } else if (*removed > 0) {
                    log::info(log::targets::kDesktop,
                              "Credenciais custom órfãs removidas do cofre do sistema",
                              {log::unum("count", *removed)});
                }
            }
            return *moved;
        });
}

}  // namespace tarnvik::desktop
