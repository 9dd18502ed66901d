// Start-up's move of the provider keys waits a bounded time for a keyring that does not
// answer (a locked one, here a call hook that blocks until released), then goes on.
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/sqlite/sqlite.hpp"
#include "desktop/startup_links.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "support/keyring_lock.hpp"
#include "support/temp_dir.hpp"

namespace ps = tarnvik::process_security;
namespace env = tarnvik::envstore;

TEST(KeyringWait, ALockedKeyringLeavesTheKeyWhereItIsAndStartUpGoesOn) {
    env::set("OPENAI_API_KEY", "sk-waiting-key-123");
    auto unlocked = std::make_shared<std::latch>(1);
    ps::set_vault_call_hook([unlocked] { unlocked->wait(); });

    auto move = tarnvik::desktop::move_builtin_credentials(std::chrono::milliseconds(50),
                                                           "org.tarnvik.Desktop.test-wait");
    EXPECT_FALSE(move.outcome);
    EXPECT_FALSE(move.unreachable);
    // The key was neither moved nor dropped: it is still there to be used or moved later.
    EXPECT_EQ(env::get("OPENAI_API_KEY"), std::optional<std::string>("sk-waiting-key-123"));

    ps::set_vault_call_hook({});
    unlocked->count_down();
    env::unset("OPENAI_API_KEY");
}

// A process that ends while a move waits at the keyring (a signal during start-up) tells
// the move to stop: it takes no further key once the keyring answers, and the wait for it
// ends with it. The key is where it was.
TEST(KeyringWait, AMoveToldToStopTakesNoFurtherKey) {
    env::set("OPENAI_API_KEY", "sk-stopping-key-456");
    std::optional<tarnvik::desktop::BuiltinMove> move;
    {
        tarnvik::testing::KeyringLock keyring;  // holds the move's first keyring call
        std::thread start_up([&] {
            move = tarnvik::desktop::move_builtin_credentials(std::chrono::seconds(60),
                                                              "org.tarnvik.Desktop.test-stop");
        });
        keyring.wait_reached();
        tarnvik::desktop::stop_keyring_moves(std::chrono::milliseconds(0));
        keyring.unlock();
        // Waits until the move has ended, well within this grace.
        tarnvik::desktop::stop_keyring_moves(std::chrono::seconds(60));
        start_up.join();
    }
    ASSERT_TRUE(move && move->outcome);
    ASSERT_TRUE(*move->outcome) << move->outcome->error();
    EXPECT_EQ(**move->outcome, 0u);
    EXPECT_EQ(env::get("OPENAI_API_KEY"), std::optional<std::string>("sk-stopping-key-456"));
    env::unset("OPENAI_API_KEY");
}

// The same bound on the custom-brain keys: the move keeps its connection and the plain key
// stays in its row while the keyring does not answer. The hook is never released here, so
// the move never reaches the keyring.
TEST(KeyringWait, ALockedKeyringDoesNotHoldTheCustomBrainMove) {
    tarnvik::testing::TempDir tmp;
    const auto file = tmp / "tarnvik.sqlite";
    {
        auto c = tarnvik::db::sqlite::Connection::open(
            file, tarnvik::db::sqlite::kOpenReadWrite | tarnvik::db::sqlite::kOpenCreate);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->exec_batch(
            "CREATE TABLE custom_brains (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
            " base_url TEXT NOT NULL, model TEXT NOT NULL, api_key TEXT NOT NULL DEFAULT '',"
            " auth_kind TEXT NOT NULL DEFAULT 'api_key', created_at INTEGER NOT NULL,"
            " updated_at INTEGER NOT NULL);"
            "INSERT INTO custom_brains (name, base_url, model, api_key, created_at, updated_at)"
            " VALUES ('Legacy', 'https://api.example.com/v1', 'm1', 'sk-custom-waiting', 1, 1);"));
    }
    auto pool = tarnvik::db::DbPool::builder(file).build();
    ASSERT_TRUE(pool);
    auto conn = tarnvik::db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    auto reached = std::make_shared<std::latch>(1);
    auto never = std::make_shared<std::latch>(1);
    ps::set_vault_call_hook([reached, never] {
        reached->count_down();
        never->wait();
    });
    auto moved = tarnvik::desktop::move_custom_brain_keys(
        std::move(*conn), std::chrono::milliseconds(50), "org.tarnvik.Desktop.test-wait");
    ASSERT_FALSE(moved);
    reached->wait();  // the move is at the keyring, not finished by some other way
    ps::set_vault_call_hook({});
    auto other = tarnvik::db::pool_checkout(*pool);
    ASSERT_TRUE(other);
}

// The window says which move did not answer in time: the provider keys' (they stay in
// .env, and the custom brains' move is not tried) or only the custom brains' (their keys
// stay in the database).
TEST(KeyringWait, TheNoticeSaysWhichMoveTimedOut) {
    using tarnvik::desktop::BuiltinMove;
    using tarnvik::desktop::StartupNotice;
    using Moved = tarnvik::Result<size_t, std::string>;
    const BuiltinMove answered{std::nullopt, Moved(size_t{2})};
    const BuiltinMove timed_out{};
    const BuiltinMove unreachable{std::string("sem barramento"), Moved(size_t{0})};
    struct Case {
        const BuiltinMove& builtin;
        bool custom_timed_out;
        std::optional<StartupNotice> notice;
    } cases[] = {
        {answered, false, std::nullopt},
        {answered, true, StartupNotice::CustomKeysTimedOut},
        {timed_out, false, StartupNotice::KeyringTimedOut},
        {unreachable, false, StartupNotice::KeyringUnavailable},
        {unreachable, true, StartupNotice::CustomKeysTimedOut},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnvik::desktop::keyring_notice(c.builtin, c.custom_timed_out), c.notice)
            << c.custom_timed_out;
    }
}
