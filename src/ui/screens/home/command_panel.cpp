// The home command panel's state and update (see command_panel.hpp).
#include <chrono>
#include <utility>

#include "ui/kit/dispatch.hpp"
#include "ui/screens/home/command_panel.hpp"
#include "ui/screens/home/sovereignty_snapshot.hpp"

namespace tarnvik::ui::home {
namespace {

constexpr std::chrono::milliseconds kCheckingInterval{800};
constexpr std::chrono::seconds kSteadyInterval{30};

}  // namespace

CommandPanelState new_cathedral_command(std::optional<db::DbPool> pool,
                                        std::shared_ptr<SnapshotCache> cache) {
    CommandPanelState s;
    s.pool = std::move(pool);
    s.cache = std::move(cache);
    // Covers both no cache and a cache with nothing settled yet. The snapshot is copied, so the
    // cache still has it for the next panel. last_poll stays unset either way, so the first tick
    // loads a fresh one.
    s.snapshot = s.cache && s.cache->last ? *s.cache->last : default_snapshot();
    return s;
}

void credentials_changed(CommandPanelState& s, common::ProviderCredentials credentials,
                         common::KeysRead keys) {
    s.credentials = std::move(credentials);
    s.keys = std::move(keys);
    // With no last poll, the next tick passes the interval check in arm, where a settled panel
    // could otherwise wait up to 30 s.
    s.last_poll.reset();
}

namespace {

namespace cm = home::command_msg;

CommandTask arm(CommandPanelState& s, cm::PollTick tick) {
    // Only a gap shorter than the interval is refused: after a poll at 10.0 s while checking, a
    // tick at 10.5 s is dropped and one at 10.8 s loads.
    const auto interval =
        s.snapshot.checking
            ? std::chrono::duration_cast<std::chrono::milliseconds>(kCheckingInterval)
            : std::chrono::duration_cast<std::chrono::milliseconds>(kSteadyInterval);
    // A tick from before the last poll (an instant out of order) starts nothing.
    if (s.last_poll && (tick.at < *s.last_poll || tick.at - *s.last_poll < interval)) {
        return CommandTask::none();
    }
    // Recorded when the load starts, not when it ends, so ticks that arrive during a slow load are
    // held to the same interval.
    s.last_poll = tick.at;
    // The load runs off the GUI thread, so it works on copies of the pool and the credentials and
    // leaves the panel to the SnapshotLoaded arm.
    return CommandTask::perform(
        "command.snapshot_load", runtime::PoolKind::Blocking,
        [pool = s.pool, credentials = s.credentials]() -> CathedralCommandMessage {
            auto [snapshot, activity] = load_sovereignty_snapshot(pool, credentials);
            return cm::SnapshotLoaded{std::move(snapshot), std::move(activity)};
        },
        // A load that fails as a whole shows the checking state again.
        [](const std::string&) -> CathedralCommandMessage {
            // Since the default snapshot is marked as checking, the next try comes after 800 ms
            // instead of 30 s. The activity list is emptied too.
            return cm::SnapshotLoaded{default_snapshot(), {}};
        });
}

CommandTask arm(CommandPanelState& s, cm::SnapshotLoaded loaded) {
    s.snapshot = loaded.snapshot;
    s.activity = std::move(loaded.activity);
    // A snapshot still checking is not cached, so a failed load leaves the last settled one in
    // place.
    if (!s.snapshot.checking && s.cache) s.cache->last = s.snapshot;
    return CommandTask::none();
}

// The chat and the council are modes of the Council route; Quorvandi has no screen here.
CommandUpdate arm(CommandPanelState&, cm::Go go) {
    using common::CommandTarget;
    using common::CouncilMode;
    using common::Screen;
    auto to = [](Screen screen, std::optional<CouncilMode> mode = std::nullopt) {
        return CommandUpdate::none().request(shell::Navigate{screen, mode});
    };
    switch (go.target) {
        case CommandTarget::Chat:
            return to(Screen::Council, CouncilMode::Geral);
        case CommandTarget::Council:
            return to(Screen::Council, CouncilMode::Council);
        case CommandTarget::Scriptorium:
            return to(Screen::Scriptorium);
        case CommandTarget::Quorvandi:
            return CommandUpdate::none();
        case CommandTarget::Brains:
            return to(Screen::Brains);
        case CommandTarget::Zuveza:
            return to(Screen::ZuvezaMap);
    }
    return CommandUpdate::none();
}

// PollTick and SnapshotLoaded return a CommandTask and Go a CommandUpdate; wrapping each result
// gives the dispatcher one return type for every message.
constexpr auto kArms = [](CommandPanelState& s, auto&& m) -> decltype(CommandUpdate(arm(
                                                              s, std::forward<decltype(m)>(m)))) {
    return CommandUpdate(arm(s, std::forward<decltype(m)>(m)));
};

}  // namespace

CommandUpdate home_update(CommandPanelState& s, CathedralCommandMessage m, const HomeContext&) {
    return kit::dispatch(s, std::move(m), kArms);
}

}  // namespace tarnvik::ui::home
